/*
 * Takes one scan for a web session and finds what is to receive it. WebConnectionHandleScanData is
 * the main path: it turns down or queues a scan the page cannot have now, lets a web barcode act
 * on the browser, and offers the rest to a dialog, the page's scanner METAs, its text field or
 * typed keys, stopping at the first taker. Parsing and affix handling work on the bytes without a
 * page. The browser's pending flag and queue keep scans in order, and queued scans come back in
 * through the Deliver_scan hook that InstallWebScanDelivery sets.
 */
#include "web/web_scan_delivery.h"

#include "platform/seam_table.h"
#include "web/browser/in_page_action_names.h"
#include "web/in_page_actions.h"
#include "web/web_connection.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "session/config_port.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/scan_symbology.h"
#include "session/screen_port.h"
#include "session/session_values.h"
#include "session/terminal_port.h"


#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr std::size_t DESCRIPTION_MAX = 100;     // characters of the scanner description
constexpr std::size_t DIALOG_TEXT_MAX = 400;     // characters typed into a dialog
constexpr int SCAN_HANDLER_ROOM = 4096;          // bytes the handlers may add
// The length travels to the handlers and back in a WORD, so a larger buffer could not be described
// to them.
constexpr int SCAN_BUFFER_MAX = 65535;           // the handlers count in 16 bits
constexpr const char* WEB_BARCODE_PREFIX = "%$.";

// The scheme of an address (lower case), empty for a relative one: letters,
// digits, '+', '-' and '.' after a first letter, ended by ':' before any
// '/', '?' or '#'.
std::string scheme_of(const std::string& address) {
    // The cast matters: bytes above 127 can be negative as char, and the ctype functions are
    // undefined for such values.
    if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0]))) return {};
    for (std::size_t i = 1; i < address.size(); ++i) {
        const char c = address[i];
        if (c == ':') {
            std::string scheme = address.substr(0, i);
            std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                           [](unsigned char ch) { return char(std::tolower(ch)); });
            return scheme;
        }
        // The first character that cannot belong to a scheme settles it: in "list/a:b" the '/'
        // comes before the ':', so the address is relative.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    }
    return {};
}

// The empty string in the list stands for a relative address, which has no scheme of its own. Any
// scheme not listed is refused, so a new one has to be added here before scans can use it.
bool navigable_scheme(const std::string& scheme) {
    for (const char* allowed : {"", "http", "https", "file", "about", "res"})
        if (scheme == allowed) return true;
    return false;
}

// Falls back to "Scanner" when the device port has no such function or gives no text. The limit
// counts UTF-16 units before the conversion, so the UTF-8 result can be longer than 100 bytes.
std::string narrow_description() {
    const char16_t* wide = Devices().GetScannerDescription ? Devices().GetScannerDescription() : nullptr;
    if (!wide || !*wide) return "Scanner";
    std::u16string text(wide, WideLength(wide));
    if (text.size() > DESCRIPTION_MAX) text.resize(DESCRIPTION_MAX);
    return Utf16ToUtf8(text);
}

// The local time (24 hours) and the short date.
std::string time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char clock[32];
    char date[32];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    std::strftime(date, sizeof date, "%x", &local);
    return std::string(clock) + " " + date;
}

// A scanner META in its five-argument form, then its three-argument form:
// true when the page handled one.
bool scanner_meta(CBrowser* b, const char* name, const std::string& text, const std::string& description,
                  const std::string& symbology, const std::string& stamp, const std::string& length) {
    // The arguments are bare pointers into the caller's strings, which stay alive until this
    // function returns. The longer form is tried first, and the shorter one only when the page did
    // not handle it.
    MetaArguments five{text.c_str(), description.c_str(), symbology.c_str(), stamp.c_str(), length.c_str()};
    if (b->PerformMetaAction(name, false, 4, 5, false, five)) return true;
    MetaArguments three{text.c_str(), symbology.c_str(), stamp.c_str(), nullptr, nullptr};
    return b->PerformMetaAction(name, false, 0, 5, true, three);
}

// The page's scan terminator as keys: 1 Tab, 2 Enter, 3 Enter then Tab,
// 4 Tab then Enter.
std::vector<DWORD> terminator_keys(int terminator) {
    // Any other value, 0 included, types no terminator.
    switch (terminator) {
    case 1: return {9};
    case 2: return {13};
    case 3: return {13, 9};
    case 4: return {9, 13};
    default: return {};
    }
}

// The fallback after the page had its chance: the bytes as typed keys
// unless a field took them, then the terminator.
void type_into_page(int index, const std::string& bytes, bool as_keys, int terminator) {
    // The terminator is typed in both cases: with terminator 3, the text "12" not yet taken gives
    // the keys '1', '2', 13, 9, and a text already taken gives just 13, 9.
    if (as_keys)
        for (const char c : bytes) WebConnectionProcessKey(index, static_cast<unsigned char>(c), false);
    for (const DWORD key : terminator_keys(terminator)) WebConnectionProcessKey(index, key, false);
}

// A held-back scan starts again at the first check, so it can be queued a second time if the page
// is busy again.
void deliver_held_back(CBrowser* browser, const PendingWebScan& scan) {
    WebConnectionHandleScanData(browser->GetSessionIndex(), scan.data.data(), static_cast<int>(scan.data.size()),
                                scan.symbology, scan.replay);
}

}  // namespace

// Examples: "%$.WBnext.htm" navigates to the relative address "next.htm", "%$.WBjavascript:x" is
// refused, and "%$.hello" stays ordinary scan data because nothing marks it as an address.
WebBarcode ParseWebBarcode(const std::string& data) {
    WebBarcode result;
    // Data shorter than the prefix compare unequal and leave here. Past this point the first three
    // bytes are not zero, so a zero byte found below is at index 3 or later and the subtraction
    // cannot wrap.
    if (data.compare(0, 3, WEB_BARCODE_PREFIX) != 0) return result;
    // The data as a text: whatever follows a zero byte is not part of it.
    std::string rest = data.substr(3, data.find('\0') == std::string::npos ? std::string::npos : data.find('\0') - 3);
    bool address = false;
    if (Starts_no_case(rest, "WB") || Starts_no_case(rest, "WC")) {
        address = true;
        rest.erase(0, 2);
    }
    // Tested after the marker is cut off, so "WBzum..." is an action too. The target keeps its
    // "zum".
    if (Starts_no_case(rest, "zum")) {
        result.kind = WebBarcodeKind::action;
        result.target = rest;
        return result;
    }
    for (const char* scheme : {"http:", "https:", "file:", "about:", "res:"})
        if (Starts_no_case(rest, scheme)) address = true;
    if (!address) return result;
    result.target = rest;
    result.kind = ScannedAddressAllowed(rest) ? WebBarcodeKind::navigate : WebBarcodeKind::refused;
    return result;
}

bool ScannedAddressAllowed(const std::string& address) {
    // Script and data addresses would run text printed on a label inside
    // the page, which then speaks with the page's rights.
    return navigable_scheme(scheme_of(address));
}

bool RefuseScannedAddress(const std::string& address) {
    if (ScannedAddressAllowed(address)) return false;
    LogLine(3, LOG_WEB, "A scanned address of scheme \"%s\" refused", scheme_of(address).c_str());
    return true;
}

// A refusal returns true because the address has been dealt with; false would read as a navigation
// that did not start.
bool WebConnectionNavigateScanned(int index, const std::string& address) {
    if (!WebConnectionBrowser(index)) return false;
    if (RefuseScannedAddress(address)) return true;
    return WebConnectionNavigate(index, address.c_str(), nullptr, false);
}

// With pass-through prefix "##", symbology prefix "S", global prefix "G" and suffix "E", a bar
// code "##123" becomes "123E", while "123" becomes "GS123E" if the handlers leave it unchanged.
WebScanText ProcessWebScan(const std::string& data, int id) {
    WebScanText out;
    const bool device_data = id == SYMBOLOGY_ID_MAGNETIC_STRIPE || id == SYMBOLOGY_ID_RFID;
    const bool bar_code = id >= 0 && id < SYMBOLOGY_INDEX_COUNT;
    BYTE affix[SCAN_AFFIX_SIZE];
    const int strip = Setting_scan_strip_text(affix, sizeof affix);
    std::string text = data;
    if (strip > 0 && !device_data && text.compare(0, std::size_t(strip), reinterpret_cast<const char*>(affix),
                                                   std::size_t(strip)) == 0) {
        // The prefix with nothing after it is dropped before the suffix is added, as otherwise the
        // suffix alone would reach the page.
        if (text.size() == std::size_t(strip)) {
            out.dropped = true;
            return out;
        }
        text.erase(0, std::size_t(strip));
        out.passed_through = true;
    } else {
        // A 20-byte scan gets 4116 bytes of room; one of 65000 bytes would get 69096 and is held
        // to 65535.
        const int capacity = std::min<int>(int(std::min<std::size_t>(text.size(), SCAN_BUFFER_MAX)) + SCAN_HANDLER_ROOM,
                                           SCAN_BUFFER_MAX);
        // One byte more than the handlers are told of, so a zero follows the data even when they
        // fill the whole capacity.
        std::vector<BYTE> buffer(std::size_t(capacity) + 1, 0);
        WORD length = WORD(std::min<std::size_t>(text.size(), std::size_t(capacity)));
        std::copy_n(text.begin(), length, buffer.begin());
        Terminal().Apply_scan_handlers(buffer.data(), id, &length, capacity);
        // The handlers write the new length back, and it is held to the capacity so that the copy
        // cannot read past the buffer.
        text.assign(reinterpret_cast<const char*>(buffer.data()), std::min<int>(length, capacity));
        if (text.empty()) {
            out.dropped = true;
            return out;
        }
    }
    // Both prefixes are inserted at the front, so the one added last comes first: the global
    // prefix has to follow this step to stand before the symbology's.
    if (bar_code && !out.passed_through) {
        const int n = Setting_scan_symbology_prefix(id, affix, sizeof affix);
        text.insert(0, reinterpret_cast<const char*>(affix), std::size_t(n));
    }
    if (!device_data && !out.passed_through) {
        const int n = Setting_scan_global_prefix(affix, sizeof affix);
        text.insert(0, reinterpret_cast<const char*>(affix), std::size_t(n));
    }
    // Unlike the prefixes, the suffix is also added to a passed-through scan.
    if (bar_code) {
        const int n = Setting_scan_symbology_suffix(id, affix, sizeof affix);
        text.append(reinterpret_cast<const char*>(affix), std::size_t(n));
    }
    out.text = std::move(text);
    return out;
}

std::string WebScanSymbologyName(int code) {
    const char* name = Scan_type_name(code & 0xFF);
    return name ? name : "UNKNOWN";
}

// Byte E9 becomes the character U+00E9 and so the two UTF-8 bytes C3 A9. The text can therefore be
// longer than the scan.
std::string WebScanBytesAsText(const std::string& bytes) {
    std::u16string wide;
    wide.reserve(bytes.size());
    for (const char c : bytes) wide.push_back(char16_t(static_cast<unsigned char>(c)));
    return Utf16ToUtf8(wide);
}

WebScanDialogHooks& Web_scan_dialog_hooks() { return Seam_table<WebScanDialogHooks>(); }

bool SendScanToDialog(const std::string& text) {
    std::u16string wide;
    for (const char c : text) {
        if (wide.size() >= DIALOG_TEXT_MAX) break;
        wide.push_back(char16_t(static_cast<unsigned char>(c)));
    }
    // Without an installed hook the text goes nowhere, and the scan still counts as taken.
    if (Web_scan_dialog_hooks().send_to_dialog) Web_scan_dialog_hooks().send_to_dialog(wide);
    return true;
}

// The order of the checks decides who wins: configuration barcodes come before everything the page
// could do, and a web barcode is acted on before a dialog or META sees the data. Each return of
// true ends the scan's journey, even where nothing was delivered.
bool WebConnectionHandleScanData(int index, const char* data, int length, int symbology, bool replay) {
    LogLine(0, LOG_WEB, "WebConnectionHandleScanData(%d,?,%u,%u)", index, unsigned(length), unsigned(symbology));
    CBrowser* b = WebConnectionBrowser(index);
    if (!b || !data || length <= 0 || Diagnostics_state != 0) return false;
    int command = -1;
    if (Terminal().Parse_config_barcode &&
        Terminal().Parse_config_barcode(reinterpret_cast<const BYTE*>(data), length, &command))
        return false;
    // During remote control the scan is swallowed: true keeps it from going on to the terminal
    // path.
    if (Host_link().SM_is_remote_control_active && Host_link().SM_is_remote_control_active()) return true;
    if (b->IsOutOfRangePopupShown()) {
        if (Screen().SignalErrorBeep) Screen().SignalErrorBeep();
        return true;
    }
    // An owned copy, since a queued scan outlives this call and the caller's buffer may not.
    const std::string bytes(data, std::size_t(length));
    // Asked before the page's state, so a scan meant for a dialog does not wait for a page load
    // behind it.
    const bool dialog = Web_scan_dialog_hooks().dialog_in_front && Web_scan_dialog_hooks().dialog_in_front();
    if (dialog) {
        LogLine(0, LOG_WEB, "Directing scan to dialog");
    } else if (b->IsNavigating() || b->IsScanDeliveryPending()) {
        // Behind the page load, or behind the scan before it: in order.
        LogLine(0, LOG_WEB, "Scan held back until the page can take it");
        // The replay mark is set for a scan caught by a page load and kept once set. One that only
        // waited for an earlier scan's answer stays unmarked, so it may still move the focus to a
        // text field later.
        b->QueuePendingScan({bytes, symbology, replay || b->IsNavigating()});
        return true;
    }

    const WebBarcode barcode = ParseWebBarcode(bytes);
    switch (barcode.kind) {
    case WebBarcodeKind::action: {
        // The user's own scan, not a page's: no trust rule.
        std::u16string error;
        const int code = ParseInPageActionNarrow(barcode.target.c_str(), &error, true);
        InPageActionQueue::Append(b, code, error);
        b->SetScannerModeFromAction(code);
        return true;
    }
    case WebBarcodeKind::navigate: {
        // An address marked "WB" or "WC" may be relative and is then resolved against the main
        // frame's address. Without a main frame it is passed on as scanned.
        const CBrowserFrame* main = b->GetMainFrame();
        const std::string target = scheme_of(barcode.target).empty() && main
                                       ? ResolvePageAddress(main->GetUrl(), barcode.target)
                                       : barcode.target;
        b->NavigateA(target.c_str(), 0, nullptr, nullptr, 0);
        return true;
    }
    case WebBarcodeKind::refused:
        RefuseScannedAddress(barcode.target);
        return true;
    case WebBarcodeKind::none: break;
    }

    const std::string name = WebScanSymbologyName(symbology);
    const std::string description = narrow_description();
    const std::string stamp = time_stamp();
    const bool trusted = b->IsShownPageTrusted();
    // The setting chooses which data ScannerNavigate gets: 0 offers it the raw scan, any other
    // value the processed one. The page is thus offered it at one stage, not both.
    const bool processed_navigate = pConfig && pConfig->WebScanOption != 0;
    // A dialog skips this stage, as the page behind it must not take a scan meant for the dialog.
    if (!dialog && trusted) {
        const std::string text = WebScanBytesAsText(bytes);
        const std::string count = std::to_string(length);
        if (scanner_meta(b, "ScannerRawData", text, description, name, stamp, count)) return true;
        if (!processed_navigate && scanner_meta(b, "ScannerNavigate", text, description, name, stamp, count))
            return true;
    }

    const WebScanText processed = ProcessWebScan(bytes, ScanSymbologyToId(static_cast<std::uint8_t>(symbology)));
    // A dropped scan counts as taken, so it does not turn up on the terminal path instead.
    if (processed.dropped) return true;
    if (dialog) return SendScanToDialog(processed.text);
    if (trusted) {
        const std::string text = WebScanBytesAsText(processed.text);
        // Counts the processed bytes with their affixes, not the UTF-8 text beside it, which is
        // longer when a byte is above 127.
        const std::string count = std::to_string(processed.text.size());
        if (scanner_meta(b, "ScannerProcessed", text, description, name, stamp, count)) return true;
        if (processed_navigate && scanner_meta(b, "ScannerNavigate", text, description, name, stamp, count))
            return true;
    }

    const int terminator = b->m_sSettings.m_nScanTerminator;
    const bool always_keys = pConfig && pConfig->WebScanOption21 != 0;
    if (!trusted) {
        // Into whatever field has the focus, as a keyboard types.
        const CBrowserFrame* main = b->GetMainFrame();
        LogLine(2, LOG_WEB, "Untrusted page %s: the scan is typed as keys",
                main && !main->GetUrl().empty() ? main->GetUrl().c_str() : "(no address)");
        type_into_page(index, processed.text, true, terminator);
        return true;
    }
    // A replayed scan leaves the focus where the newly loaded page has put it.
    if (!replay) b->FocusTextField(processed.text.data(), int(processed.text.size()), symbology);
    // This setting skips InsertText, so there is no answer to wait for and the pending flag stays
    // untouched.
    if (always_keys) {
        type_into_page(index, processed.text, true, terminator);
        return true;
    }
    // The page answers later; the scan counts as taken now, and the scans
    // after it wait until the answer has been acted on.
    b->SetScanDeliveryPending(true);
    const std::string text = processed.text;
    // The flag is raised before this call so that an answer arriving inside it still leaves the
    // flag cleared. The text and terminator are captured by value because the answer may come
    // after this function has returned.
    b->InsertText(text.data(), int(text.size()), symbology, [b, index, text, terminator](bool taken) {
        b->SetScanDeliveryPending(false);
        type_into_page(index, text, !taken, terminator);
    });
    return true;
}

// Does nothing unless the page is loading, nor when the navigation scanner mode is 2, so a scanner
// not switched by page loads keeps its state.
void EnableScannerForSubDialog(int index, bool enable) {
    CBrowser* b = WebConnectionBrowser(index);
    if (!b || b->m_sSettings.m_nNavigationScannerMode == 2 || !b->IsNavigating()) return;
    LogLine(0, LOG_WEB, enable ? "Enabling scanner for sub-dialog" : "Disabling scanner for sub-dialog");
    Devices().SetScannerState(enable ? 2 : 1, 0);
}

void InstallWebScanDelivery() { Browser_hooks().Deliver_scan = deliver_held_back; }
