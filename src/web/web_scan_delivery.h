#pragma once
// Scan delivery to a web session's page: the web stage of the scan
// dispatch. A scan becomes an in-page action or a navigation when it is a
// web barcode ("%$."), goes into the program's own dialog when one is in
// front of the page, to the page's scanner META actions ("ScannerRawData",
// "ScannerProcessed", "ScannerNavigate") when the page may drive the device,
// and otherwise into the page's text field or as typed keys, followed by the
// page's scan terminator.
//
// A page that may not drive the device (page_trust.h) never gets a scan as
// a script call: it gets it as typed keys into its focused field, the way a
// keyboard would type it. User-interface thread only.

#include <cstdint>
#include <string>

// ---- What a scan is, decided without a page

enum class WebBarcodeKind {
    none,      // ordinary scan data (also "%$." data naming nothing)
    action,    // an in-page action name: `target` is the text to parse
    navigate,  // an address to go to: `target`
    refused,   // an address of a scheme the page may not be sent to: `target`
};
struct WebBarcode {
    WebBarcodeKind kind = WebBarcodeKind::none;
    std::string target;
};
// After "%$." an optional "WB" or "WC" (any case) marks an address; "zum"
// (any case) starts an action; "http:", "https:", "file:", "about:" and
// "res:" (any case) are addresses too. An address of a scheme that
// ScannedAddressAllowed refuses is `refused`.
WebBarcode ParseWebBarcode(const std::string& data);

// The one rule for every address a scan or an action string sends a page
// to (web barcodes, "url:" and "web:" actions): http, https, file (the
// browser's file rule decides), about, res, or a relative address.
bool ScannedAddressAllowed(const std::string& address);
// True (and logged) when the rule refuses the address.
bool RefuseScannedAddress(const std::string& address);
// An action string's "url:"/"web:" address for the session's page: false
// without a browser; true when refused by the rule (logged, not navigated);
// otherwise whether the navigation started.
bool WebConnectionNavigateScanned(int index, const std::string& address);

// The scan as the page gets it: the pass-through prefix removed (then no
// scan handlers and no prefixes), or the configured scan handlers applied;
// the symbology's prefix and the global prefix in front, its suffix after
// (symbology identifiers 0-58; magnetic-stripe and RFID data never lose the
// pass-through prefix or get the global prefix). Dropped: data that were the
// pass-through prefix alone, or that the handlers emptied.
struct WebScanText {
    bool dropped = false;
    bool passed_through = false;
    std::string text;
};
WebScanText ProcessWebScan(const std::string& data, int symbology_id);

// The name of a symbology code ("UPCA"), "UNKNOWN" for a code without one.
std::string WebScanSymbologyName(int code);
// Scan bytes as UTF-8 text: each byte is its own character, as the other
// readers of scan bytes take them.
std::string WebScanBytesAsText(const std::string& bytes);

// ---- The program's own dialogs in front of the page

struct WebScanDialogHooks {
    // True while a dialog of the program (not the scanner's own, "Windows
    // Scanner") is the window in front.
    bool (*dialog_in_front)() = nullptr;
    // Types the text into the dialog's first edit field from the focus in
    // tab order and presses its OK button (id 1) when that follows; logged
    // and the error beep when there is no field or no focus.
    void (*send_to_dialog)(const std::u16string& text) = nullptr;
};
// The window layer installs them (the default finds no dialog).
// The table in force; bound by assigning it or an entry.
WebScanDialogHooks& Web_scan_dialog_hooks();

// ---- The web stage

// False when the session does not take the scan (no browser, the on-screen
// diagnostics, a configuration barcode): the scan then goes on to the
// terminal path. True when it was delivered, held back or dropped.
// `symbology` is the scan's code; `replay` marks a scan held back while its
// page loaded.
bool WebConnectionHandleScanData(int index, const char* data, int length, int symbology, bool replay);
// Text into the dialog in front (at most 400 characters); always true.
bool SendScanToDialog(const std::string& text);
// A dialog of the shell opened (enable) or closed over the web session while
// its page loads: the scanner is ready to scan for it, and back to taking
// requests afterwards. Only for a session whose scanner is switched by page
// loads; the caller checks that a scanner is loaded.
void EnableScannerForSubDialog(int index, bool enable);
// The hook the browsers replay their held-back scans through.
void InstallWebScanDelivery();
