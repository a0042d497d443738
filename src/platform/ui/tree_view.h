#pragma once
// The tree view control (class "SysTreeView32"): items in a hierarchy, each
// with a text, two images from the control's image list (normal and
// selected), a program value (lParam) and state bits (selected, expanded).
// Items are handles that stay valid until the item is deleted.
//
// Mouse clicks reach the control's window procedure as WM_LBUTTONDOWN and
// WM_LBUTTONDBLCLK (client coordinates, MK_CONTROL / MK_SHIFT in wParam)
// before anything changes, so a subclass can take them away; the class
// procedure makes the clicked item the caret, toggles a group on its
// expand button, and tells the parent (NM_CLICK, NM_DBLCLK, TVN_SELCHANGED).
// The caret is one item; TVIS_SELECTED may mark any number of items (a
// subclass that wants multiple selection sets it) and is shown highlighted.
// A label edit is a real Edit child window over the item, so it can be
// subclassed too; Return accepts it and Escape cancels it by default.
//
// GUI thread only. Texts are UTF-16.

#include "platform/ui/controls.h"
#include "platform/ui/icons.h"
#include "platform/ui/ui_types.h"

inline constexpr const char16_t* WC_TREEVIEW = u"SysTreeView32";
constexpr DWORD ICC_TREEVIEW_CLASSES = 0x00000002;

struct TreeItemTag;
using HTREEITEM = TreeItemTag*;
// Insert positions and the root (values outside any item handle).
inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x10000));
inline const HTREEITEM TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFF));
inline const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFE));
inline const HTREEITEM TVI_SORT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFD));

constexpr DWORD TVS_HASBUTTONS = 0x0001;
constexpr DWORD TVS_HASLINES = 0x0002;
constexpr DWORD TVS_LINESATROOT = 0x0004;
constexpr DWORD TVS_EDITLABELS = 0x0008;
constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;

constexpr UINT TVIF_TEXT = 0x0001;
constexpr UINT TVIF_IMAGE = 0x0002;
constexpr UINT TVIF_PARAM = 0x0004;
constexpr UINT TVIF_STATE = 0x0008;
constexpr UINT TVIF_HANDLE = 0x0010;
constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
constexpr UINT TVIF_CHILDREN = 0x0040;

constexpr UINT TVIS_SELECTED = 0x0002;
constexpr UINT TVIS_EXPANDED = 0x0020;

struct TVITEM {
    UINT mask = 0;
    HTREEITEM hItem = nullptr;
    UINT state = 0;
    UINT stateMask = 0;
    char16_t* pszText = nullptr;  // in: the text; out: a buffer of cchTextMax units
    int cchTextMax = 0;
    int iImage = 0;
    int iSelectedImage = 0;
    int cChildren = 0;  // out: 1 when the item has children
    LPARAM lParam = 0;
};
struct TVINSERTSTRUCT {
    HTREEITEM hParent = TVI_ROOT;
    HTREEITEM hInsertAfter = TVI_LAST;  // TVI_FIRST, TVI_LAST, TVI_SORT or a sibling
    TVITEM item;
};

constexpr UINT TV_FIRST = 0x1100;
constexpr UINT TVM_INSERTITEM = TV_FIRST + 50;     // lParam TVINSERTSTRUCT*; the new item or null
constexpr UINT TVM_DELETEITEM = TV_FIRST + 1;      // lParam item (TVI_ROOT: every item)
constexpr UINT TVM_EXPAND = TV_FIRST + 2;          // wParam TVE_*, lParam item
constexpr UINT TVM_GETITEMRECT = TV_FIRST + 4;     // wParam text only; lParam RECT* holding the item in its first bytes
constexpr UINT TVM_GETCOUNT = TV_FIRST + 5;
constexpr UINT TVM_SETIMAGELIST = TV_FIRST + 9;    // wParam TVSIL_NORMAL, lParam HIMAGELIST; the previous list
constexpr UINT TVM_GETNEXTITEM = TV_FIRST + 10;    // wParam TVGN_*, lParam item
constexpr UINT TVM_SELECTITEM = TV_FIRST + 11;     // wParam TVGN_CARET, lParam item (null: none)
constexpr UINT TVM_GETITEM = TV_FIRST + 62;        // lParam TVITEM*
constexpr UINT TVM_SETITEM = TV_FIRST + 63;        // lParam TVITEM*
constexpr UINT TVM_EDITLABEL = TV_FIRST + 65;      // lParam item; the edit control or null
constexpr UINT TVM_GETEDITCONTROL = TV_FIRST + 15;
constexpr UINT TVM_HITTEST = TV_FIRST + 17;        // lParam TVHITTESTINFO*; the item or null
constexpr UINT TVM_SORTCHILDREN = TV_FIRST + 19;   // lParam parent (TVI_ROOT: the roots)
constexpr UINT TVM_ENSUREVISIBLE = TV_FIRST + 20;
constexpr UINT TVM_ENDEDITLABELNOW = TV_FIRST + 22;  // wParam: cancel

constexpr WPARAM TVE_COLLAPSE = 0x0001;
constexpr WPARAM TVE_EXPAND = 0x0002;
constexpr WPARAM TVE_TOGGLE = 0x0003;
constexpr WPARAM TVSIL_NORMAL = 0;

constexpr WPARAM TVGN_ROOT = 0x0000;
constexpr WPARAM TVGN_NEXT = 0x0001;
constexpr WPARAM TVGN_PREVIOUS = 0x0002;
constexpr WPARAM TVGN_PARENT = 0x0003;
constexpr WPARAM TVGN_CHILD = 0x0004;
constexpr WPARAM TVGN_FIRSTVISIBLE = 0x0005;
constexpr WPARAM TVGN_NEXTVISIBLE = 0x0006;
constexpr WPARAM TVGN_PREVIOUSVISIBLE = 0x0007;
constexpr WPARAM TVGN_CARET = 0x0009;

struct TVHITTESTINFO {
    POINT pt;             // client coordinates
    UINT flags = 0;       // out: TVHT_*
    HTREEITEM hItem = nullptr;
};
constexpr UINT TVHT_NOWHERE = 0x0001;
constexpr UINT TVHT_ONITEMICON = 0x0002;
constexpr UINT TVHT_ONITEMLABEL = 0x0004;
constexpr UINT TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL;
constexpr UINT TVHT_ONITEMINDENT = 0x0008;
constexpr UINT TVHT_ONITEMBUTTON = 0x0010;

// WM_NOTIFY of the tree.
constexpr UINT TVN_SELCHANGED = static_cast<UINT>(-451);
constexpr UINT TVN_BEGINLABELEDIT = static_cast<UINT>(-459);  // answer TRUE to refuse the edit
constexpr UINT TVN_ENDLABELEDIT = static_cast<UINT>(-460);    // item.pszText null: cancelled; answer TRUE to take the text
constexpr UINT TVN_ITEMEXPANDED = static_cast<UINT>(-455);
constexpr UINT TVC_BYMOUSE = 0x0001;
constexpr UINT TVC_UNKNOWN = 0x0000;

struct NMTREEVIEW {
    NMHDR hdr;
    UINT action = 0;   // TVC_* for TVN_SELCHANGED, TVE_* for TVN_ITEMEXPANDED
    TVITEM itemOld;
    TVITEM itemNew;
    POINT ptDrag;
};
struct NMTVDISPINFO {
    NMHDR hdr;
    TVITEM item;
};

// Registers the class (InitCommonControlsEx with ICC_TREEVIEW_CLASSES does
// too); dialogs register it before creating their items.
void EnsureTreeViewClass();
