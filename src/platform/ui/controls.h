#pragma once
// The built-in control classes that dialogs are made of: buttons, edits,
// static texts, list boxes, combo boxes and list views, with the messages the
// program sends them and the notifications they send their parent.
//
// A control is a child window like any other (GetDlgItem, ShowWindow,
// EnableWindow, MoveWindow, SetWindowText, subclassing through
// SetWindowLongPtr(GWLP_WNDPROC) all work); a Qt widget fills it and shows
// it. What the user does to that widget reaches the parent as WM_COMMAND
// (buttons, edits, list and combo boxes) or WM_NOTIFY (list views), and every
// key pressed in it is first sent to the control's window procedure as
// WM_KEYDOWN (and WM_CHAR for its characters): a subclass procedure that
// does not pass a key on to the class procedure takes it away from the
// control. Changes made through messages notify as the program expects: a
// list box's LB_SETCURSEL sends no LBN_SELCHANGE, an edit's new text sends
// EN_CHANGE, a list view's changed item state sends LVN_ITEMCHANGED.
//
// Controls live on the GUI thread only. Texts are UTF-16.

#include "platform/ui/ui_types.h"

#include <string>

class QPainter;

// Class names (compared without regard to ASCII case).
inline constexpr const char16_t* WC_BUTTON = u"Button";
inline constexpr const char16_t* WC_EDIT = u"Edit";
inline constexpr const char16_t* WC_STATIC = u"Static";
inline constexpr const char16_t* WC_LISTBOX = u"ListBox";
inline constexpr const char16_t* WC_COMBOBOX = u"ComboBox";
inline constexpr const char16_t* WC_LISTVIEW = u"SysListView32";

// Registers the control classes (done on first use; callers that follow the
// usual start-up order call it before creating list views).
struct INITCOMMONCONTROLSEX {
    DWORD dwSize = sizeof(INITCOMMONCONTROLSEX);
    DWORD dwICC = 0;
};
constexpr DWORD ICC_LISTVIEW_CLASSES = 0x00000001;
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// Control styles (the low word of the window style).
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_GROUP = 0x00020000;

constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;   // the dialog's default button (Enter)
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_OWNERDRAW = 0xB;       // its parent paints it on WM_DRAWITEM
constexpr DWORD BS_TYPEMASK = 0xF;

// The paint request of an owner-drawn button to its parent. The painter
// stands in for a device context: it paints the button's own widget and is
// valid only during the message.
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 0x0001;
constexpr UINT ODA_SELECT = 0x0002;
constexpr UINT ODA_FOCUS = 0x0004;
constexpr UINT ODS_SELECTED = 0x0001;
struct DRAWITEMSTRUCT {
    UINT CtlType = 0;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemAction = 0;
    UINT itemState = 0;
    HWND hwndItem = nullptr;
    QPainter* painter = nullptr;
    RECT rcItem{};
    std::uintptr_t itemData = 0;
};

constexpr DWORD ES_MULTILINE = 0x0004;    // several lines (CR LF between them in the text)
constexpr DWORD ES_UPPERCASE = 0x0008;
constexpr DWORD ES_LOWERCASE = 0x0010;
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;
constexpr DWORD ES_NUMBER = 0x2000;       // only digits can be typed

constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD SS_ICON = 0x3;
constexpr DWORD SS_BITMAP = 0xE;         // a picture, set with STM_SETICON
constexpr DWORD SS_TYPEMASK = 0x1F;
constexpr DWORD SS_NOPREFIX = 0x0080;     // '&' is shown as it stands

constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_MULTIPLESEL = 0x0008;   // each click selects or deselects one item

constexpr DWORD CBS_DROPDOWN = 0x0002;      // editable
constexpr DWORD CBS_DROPDOWNLIST = 0x0003;  // choose only
constexpr DWORD CBS_SORT = 0x0100;

constexpr DWORD LVS_ICON = 0x0000;
constexpr DWORD LVS_REPORT = 0x0001;        // rows with columns (LVM_INSERTCOLUMN)
constexpr DWORD LVS_SMALLICON = 0x0002;
constexpr DWORD LVS_LIST = 0x0003;
constexpr DWORD LVS_TYPEMASK = 0x0003;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_AUTOARRANGE = 0x0100;

// ---- buttons
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;           // as if the user clicked it
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr UINT BST_INDETERMINATE = 2;
constexpr WORD BN_CLICKED = 0;

// ---- edits
constexpr UINT EM_SETSEL = 0x00B1;          // wParam start, lParam end (-1: to the end)
constexpr UINT EM_LIMITTEXT = 0x00C5;       // wParam: most characters the user may type (0: no limit)
constexpr UINT EM_SETPASSWORDCHAR = 0x00CC; // wParam: mask character, 0 shows the text
constexpr UINT EM_SETREADONLY = 0x00CF;
constexpr UINT EM_GETLIMITTEXT = 0x00D5;
constexpr WORD EN_SETFOCUS = 0x0100;
constexpr WORD EN_KILLFOCUS = 0x0200;
constexpr WORD EN_CHANGE = 0x0300;

// Multi-line edits. Character positions count in the control's text, where
// a line ends in CR LF (two positions); lines are the text's lines (a long
// line the control wraps is still one). A line given as -1 means the
// caret's line.
constexpr UINT EM_GETSEL = 0x00B0;             // wParam, lParam: DWORD* start and end (may be null); returns MAKELONG(start, end)
constexpr UINT EM_LINESCROLL = 0x00B6;         // wParam columns, lParam lines (negative: up)
constexpr UINT EM_SCROLLCARET = 0x00B7;        // scrolls the caret into view
constexpr UINT EM_GETLINECOUNT = 0x00BA;
constexpr UINT EM_LINEINDEX = 0x00BB;          // wParam line: its first position; -1 for a line the text lacks
constexpr UINT EM_LINELENGTH = 0x00C1;         // wParam a position: the length of its line, without the line end
constexpr UINT EM_REPLACESEL = 0x00C2;         // wParam: can be undone; lParam: text (CR LF between lines)
constexpr UINT EM_GETLINE = 0x00C4;            // wParam line; lParam buffer whose first unit holds its size; returns units copied (no terminator)
constexpr UINT EM_CANUNDO = 0x00C6;
constexpr UINT EM_UNDO = 0x00C7;
constexpr UINT EM_LINEFROMCHAR = 0x00C9;       // wParam a position (-1: the selection's start): its line
constexpr UINT EM_EMPTYUNDOBUFFER = 0x00CD;
constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
constexpr UINT EM_POSFROMCHAR = 0x00D6;        // wParam a position: MAKELONG(x, y) of its top left in the control
constexpr UINT EM_CHARFROMPOS = 0x00D7;        // lParam MAKELONG(x, y): MAKELONG(position, line) nearest to it
constexpr WORD EN_UPDATE = 0x0400;             // before EN_CHANGE, for every change of the text
constexpr WORD EN_VSCROLL = 0x0602;            // the text scrolled vertically (by the user or a message)
// Multi-line edits also send their procedure WM_LBUTTONDOWN and
// WM_LBUTTONDBLCLK (client coordinates) before the control handles the
// click, so a subclass can tell single clicks from double clicks.

// ---- static texts
constexpr UINT STM_SETICON = 0x0170;        // wParam: HICON

// What a static text shows: a '&' marks the next character as the
// mnemonic (shown underlined) and is dropped, "&&" shows one '&', and a '&'
// at the end is dropped. `underline` is the mnemonic's index in `text`, -1
// for none. With SS_NOPREFIX the text stands as it is.
struct StaticTextDisplay {
    std::u16string text;
    int underline = -1;
};
StaticTextDisplay StaticDisplayText(const std::u16string& text, DWORD style);

// ---- list boxes (LB_ERR for a bad index or no selection)
constexpr UINT LB_ADDSTRING = 0x0180;       // lParam: text; returns the index
constexpr UINT LB_INSERTSTRING = 0x0181;    // wParam: index (-1 at the end)
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETSEL = 0x0185;          // multiple selection: wParam select (TRUE) or not, lParam index (-1 all)
constexpr UINT LB_SETCURSEL = 0x0186;       // wParam: index, -1 clears; LB_ERR for -1 or a bad index
constexpr UINT LB_GETSEL = 0x0187;          // wParam index: selected (> 0) or not (0)
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;         // wParam index, lParam buffer (room for LB_GETTEXTLEN + 1)
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_GETSELCOUNT = 0x0190;     // multiple selection: how many are selected
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT LB_SETITEMDATA = 0x019A;
constexpr UINT LB_FINDSTRINGEXACT = 0x01A2; // wParam: index to search after (-1 all); lParam text
constexpr LRESULT LB_ERR = -1;
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD LBN_DBLCLK = 2;
constexpr WORD LBN_SELCANCEL = 3;

// ---- combo boxes (CB_ERR as LB_ERR)
constexpr UINT CB_LIMITTEXT = 0x0141;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
constexpr LRESULT CB_ERR = -1;
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD CBN_EDITCHANGE = 5;

// ---- list views
struct NMHDR {
    HWND hwndFrom = nullptr;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};

struct LVITEM {
    UINT mask = 0;          // LVIF_*
    int iItem = 0;
    int iSubItem = 0;
    UINT state = 0;         // LVIS_*
    UINT stateMask = 0;
    char16_t* pszText = nullptr;  // in: the text; out: buffer of cchTextMax units
    int cchTextMax = 0;
    int iImage = 0;
    LPARAM lParam = 0;
};

// WM_NOTIFY of LVN_ITEMCHANGED and LVN_ITEMACTIVATE.
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem = -1;
    int iSubItem = 0;
    UINT uNewState = 0;
    UINT uOldState = 0;
    UINT uChanged = 0;      // LVIF_STATE
    POINT ptAction;
    LPARAM lParam = 0;
};
using NMITEMACTIVATE = NMLISTVIEW;

constexpr UINT LVIF_TEXT = 0x0001;
constexpr UINT LVIF_IMAGE = 0x0002;
constexpr UINT LVIF_PARAM = 0x0004;
constexpr UINT LVIF_STATE = 0x0008;
constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr UINT LVNI_ALL = 0x0000;
constexpr UINT LVNI_FOCUSED = 0x0001;
constexpr UINT LVNI_SELECTED = 0x0002;
constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;

constexpr UINT LVM_FIRST = 0x1000;
constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;    // wParam LVSIL_*, lParam HIMAGELIST; returns the previous list
constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;    // wParam: start (-1 from the first), lParam LVNI_*
constexpr UINT LVM_ENSUREVISIBLE = LVM_FIRST + 19;
constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;   // wParam index (-1 all), lParam LVITEM* (state, stateMask)
constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;   // wParam index, lParam mask
constexpr UINT LVM_GETITEM = LVM_FIRST + 75;        // lParam LVITEM*
constexpr UINT LVM_SETITEM = LVM_FIRST + 76;
constexpr UINT LVM_INSERTITEM = LVM_FIRST + 77;     // lParam LVITEM*; returns the index or -1
constexpr UINT LVM_GETITEMTEXT = LVM_FIRST + 115;   // wParam index, lParam LVITEM* (pszText, cchTextMax)

constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;  // accepted; rows are always selected whole
constexpr UINT LVM_INSERTCOLUMN = LVM_FIRST + 97;  // wParam: position; lParam LVCOLUMN*; returns the position or -1
constexpr UINT LVM_SETITEMTEXT = LVM_FIRST + 116;  // wParam index, lParam LVITEM* (iSubItem, pszText)
constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;

struct LVCOLUMN {
    UINT mask = 0;          // LVCF_*
    int fmt = 0;            // LVCFMT_*
    int cx = 0;             // width in pixels
    const char16_t* pszText = nullptr;
    int cchTextMax = 0;
    int iSubItem = 0;
};
constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr UINT LVCF_SUBITEM = 0x0008;
constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;
constexpr int LVCFMT_CENTER = 0x0002;
constexpr int LVCFMT_JUSTIFYMASK = 0x0003;

constexpr UINT NM_CLICK = static_cast<UINT>(-2);
constexpr UINT NM_DBLCLK = static_cast<UINT>(-3);
constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);
constexpr UINT LVN_ITEMACTIVATE = static_cast<UINT>(-114);  // double click or Enter on an item
