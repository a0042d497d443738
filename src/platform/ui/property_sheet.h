#pragma once
// Property sheets: a modal dialog with one tab per page over a QTabWidget,
// and OK and Cancel (no Apply button). Each page is a child dialog made from
// its template the first time its tab is shown, so a page the user never
// opened has no window.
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
constexpr UINT PSN_APPLY = PSN_FIRST - 2;
constexpr UINT PSN_RESET = PSN_FIRST - 3;
constexpr INT_PTR PSNRET_NOERROR = 0;
constexpr INT_PTR PSNRET_INVALID = 1;

constexpr UINT PSM_SETCURSEL = WM_USER + 101;           // wParam: page index
constexpr UINT PSM_CHANGED = WM_USER + 104;             // wParam: the page
constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;  // the shown page's window
constexpr UINT PSM_INDEXTOHWND = WM_USER + 129;         // wParam: page index; null for a page not yet made
constexpr UINT PSM_GETCHANGED = WM_USER + 200;          // ours: 1 once a page reported PSM_CHANGED

constexpr DWORD PSH_NOAPPLYNOW = 0x0080;

struct PROPSHEETPAGE {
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
};

// Shows the sheet modally: 1 when closed with OK, 0 when cancelled, -1 when
// it could not be made (no page has a template).
INT_PTR PropertySheet(const PROPSHEETHEADER& header);
