#pragma once
// Property sheets: a modal dialog with one tab per page over a QTabWidget,
// and OK and Cancel (no Apply button). Each page is a child dialog made from
// its template the first time its tab is shown, so a page the user never
// opened has no window; a page marked PSP_PREMATURE is made with the sheet
// (or when it is added).
//
// Leaving the shown page (another tab, OK) first sends it PSN_KILLACTIVE; a
// page that answers TRUE stays shown and nothing else happens. Pages may be
// added (PSM_ADDPAGE with a page from CreatePropertySheetPage, which the
// sheet then owns) and removed (PSM_REMOVEPAGE by index, which destroys the
// page's window) while the sheet runs. With PSH_USECALLBACK the callback
// gets PSCB_PRECREATE with the sheet's DialogTemplate (its style may gain
// WS_THICKFRAME) and PSCB_INITIALIZED once the sheet window exists, where it
// may subclass it. When the sheet's size changes, the tab frame keeps its
// margins and OK and Cancel their distance from the bottom-right corner;
// PSM_GETTABRECT tells where the frame is.
//
// A page's procedure gets WM_INITDIALOG with lParam pointing at its
// PROPSHEETPAGE (its lParam is the caller's). When the user presses OK every
// created page gets WM_NOTIFY with PSN_APPLY (code in the NMHDR); a page
// that answers PSNRET_INVALID (its procedure's result) keeps the sheet open
// on that page. Cancel sends PSN_RESET to every created page. A page tells
// the sheet of a change with PSM_CHANGED sent to its parent, the sheet.
//
// GUI thread only.

#include "platform/dynamic_library.h"
#include "platform/ui/dialog_keys.h"
#include "platform/ui/dialog_template.h"

#include <optional>
#include <string>
#include <vector>

constexpr UINT PSN_FIRST = 0u - 200u;
constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;
constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;
constexpr UINT PSN_APPLY = PSN_FIRST - 2;
constexpr UINT PSN_RESET = PSN_FIRST - 3;
constexpr INT_PTR PSNRET_NOERROR = 0;
constexpr INT_PTR PSNRET_INVALID = 1;

constexpr UINT PSM_SETCURSEL = WM_USER + 101;           // wParam: page index
constexpr UINT PSM_REMOVEPAGE = WM_USER + 102;          // wParam: page index
constexpr UINT PSM_ADDPAGE = WM_USER + 103;             // lParam: HPROPSHEETPAGE; TRUE when added
constexpr UINT PSM_CHANGED = WM_USER + 104;             // wParam: the page
constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;  // the shown page's window
constexpr UINT PSM_INDEXTOHWND = WM_USER + 129;         // wParam: page index; null for a page not yet made
constexpr UINT PSM_RECALCPAGESIZES = WM_USER + 136;     // sizes every made page to the largest template
constexpr UINT PSM_GETPAGECOUNT = WM_USER + 201;        // ours: the number of pages
constexpr UINT PSM_GETTABRECT = WM_USER + 202;          // ours: lParam RECT*, the tab frame in client coordinates
constexpr UINT PSM_GETCHANGED = WM_USER + 200;          // ours: 1 once a page reported PSM_CHANGED

constexpr DWORD PSH_NOAPPLYNOW = 0x0080;
constexpr DWORD PSH_USECALLBACK = 0x0100;
constexpr DWORD PSP_PREMATURE = 0x0400;

constexpr UINT PSCB_INITIALIZED = 1;  // hwnd: the sheet
constexpr UINT PSCB_PRECREATE = 2;    // lParam: the sheet's DialogTemplate*
using PFNPROPSHEETCALLBACK = int (*)(HWND sheet, UINT message, LPARAM lparam);

struct PROPSHEETPAGE {
    DWORD flags = 0;  // PSP_PREMATURE
    HMODULE module = nullptr;  // the template's module
    UINT template_id = 0;
    std::optional<DialogTemplate> built;  // used instead of module/template_id when set
    DLGPROC proc = nullptr;
    LPARAM lParam = 0;
    std::u16string title;  // the tab's text; empty: the template's title
};

struct PROPSHEETHEADER {
    DWORD flags = PSH_NOAPPLYNOW;
    HWND owner = nullptr;
    std::u16string caption;
    UINT start_page = 0;
    std::vector<PROPSHEETPAGE> pages;
    PFNPROPSHEETCALLBACK callback = nullptr;  // with PSH_USECALLBACK
};

// A page for PSM_ADDPAGE; null when its template cannot be loaded. One the
// sheet did not take is freed with DestroyPropertySheetPage.
struct PropertySheetPageHandle;
using HPROPSHEETPAGE = PropertySheetPageHandle*;
HPROPSHEETPAGE CreatePropertySheetPage(const PROPSHEETPAGE& page);
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);

// Shows the sheet modally: 1 when closed with OK, 0 when cancelled, -1 when
// it could not be made (no page has a template).
INT_PTR PropertySheet(const PROPSHEETHEADER& header);
