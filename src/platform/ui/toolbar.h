#pragma once
// The toolbar control: a row of picture buttons and separators, child of a
// window. Pictures come from strips of 16-pixel squares (a bitmap of the
// resource module, or the system's standard images); a click on a button
// sends the parent WM_COMMAND with the button's command id and BN_CLICKED. With
// TBSTYLE_TOOLTIPS the toolbar asks its parent for each button's tip
// (WM_NOTIFY, TTN_GETDISPINFO, idFrom the command id) when the button is
// added.
//
// GUI thread only. Texts are UTF-16.

#include "platform/dynamic_library.h"
#include "platform/ui/controls.h"
#include "platform/ui/ui_types.h"

inline constexpr const char16_t* TOOLBARCLASSNAME = u"ToolbarWindow32";
constexpr DWORD ICC_BAR_CLASSES = 0x00000004;

constexpr DWORD TBSTYLE_TOOLTIPS = 0x0100;
constexpr DWORD TBSTYLE_FLAT = 0x0800;

constexpr BYTE TBSTATE_ENABLED = 0x04;
constexpr BYTE BTNS_BUTTON = 0x00;
constexpr BYTE BTNS_SEP = 0x01;

struct TBBUTTON {
    int iBitmap = 0;       // picture index (TB_ADDBITMAP's result plus the picture's place in its strip)
    int idCommand = 0;
    BYTE fsState = 0;      // TBSTATE_*
    BYTE fsStyle = 0;      // BTNS_*
    UINT_PTR dwData = 0;
    LONG_PTR iString = 0;
};

// The system's standard small pictures, and their places in that strip.
inline HMODULE const HINST_COMMCTRL = reinterpret_cast<HMODULE>(static_cast<std::intptr_t>(-1));
constexpr UINT_PTR IDB_STD_SMALL_COLOR = 0;
constexpr int STD_CUT = 0, STD_COPY = 1, STD_PASTE = 2, STD_UNDO = 3, STD_REDOW = 4, STD_DELETE = 5,
              STD_FILENEW = 6, STD_FILEOPEN = 7, STD_FILESAVE = 8, STD_PRINTPRE = 9, STD_PROPERTIES = 10,
              STD_HELP = 11, STD_FIND = 12, STD_REPLACE = 13, STD_PRINT = 14;
struct TBADDBITMAP {
    HMODULE hInst = nullptr;  // HINST_COMMCTRL for the standard pictures, else a resource module
    UINT_PTR nID = 0;         // the bitmap's id
};

constexpr UINT TB_ENABLEBUTTON = 0x0401;     // wParam command id, lParam enable; FALSE for an unknown id
constexpr UINT TB_ISBUTTONENABLED = 0x0409;  // wParam command id
constexpr UINT TB_ADDBITMAP = 0x0413;        // wParam picture count, lParam TBADDBITMAP*; returns the first index or -1
constexpr UINT TB_BUTTONCOUNT = 0x0418;
constexpr UINT TB_COMMANDTOINDEX = 0x0419;   // wParam command id; -1 when none
constexpr UINT TB_GETITEMRECT = 0x041D;      // wParam index, lParam RECT* in the toolbar's client
constexpr UINT TB_BUTTONSTRUCTSIZE = 0x041E;
constexpr UINT TB_AUTOSIZE = 0x0421;         // fits the toolbar to the top of its parent's client area
constexpr UINT TB_ADDBUTTONS = 0x0444;       // wParam count, lParam TBBUTTON*

// The tip request.
constexpr UINT TTN_GETDISPINFO = static_cast<UINT>(-530);
struct NMTTDISPINFO {
    NMHDR hdr;
    const char16_t* lpszText = nullptr;  // the parent points this at the tip
    char16_t szText[80] = {};            // or copies it here
    HMODULE hinst = nullptr;
    UINT uFlags = 0;
    LPARAM lParam = 0;
};

// A button's tip as the toolbar shows it (tests).
std::u16string ToolbarButtonTip(HWND toolbar, int command);
