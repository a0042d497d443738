#pragma once
// Menus: menu handles holding items (commands, separators, popups) with
// their grey and check states, attached to a top-level window and shown as
// a menu bar above its client area (GetClientRect leaves the bar out).
//
// The menu is a model the program edits through handles; the bar is rebuilt
// from it by DrawMenuBar, and a popup from its menu each time it opens. The
// window procedure gets WM_ENTERMENULOOP when the first popup opens,
// WM_INITMENUPOPUP before each popup opens (it may still change the items)
// and a posted WM_COMMAND (wParam = command id) for the chosen item.
//
// Mnemonics come from the "&" of the texts: they work inside an open popup
// and underline the bar's titles, but Alt+letter and F10 stay keys of the
// window (the terminal's key path takes them); the bar opens with the mouse.
//
// Menus live on the GUI thread only. Texts are UTF-16.

#include "platform/dynamic_library.h"
#include "platform/ui/ui_types.h"

#include <optional>
#include <string>

struct MenuTag;
using HMENU = MenuTag*;

// Item flags (InsertMenu, AppendMenu, ModifyMenu) and states (GetMenuState).
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;        // the item's id is an HMENU
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

constexpr UINT WM_INITMENUPOPUP = 0x0117;  // wParam: the popup's HMENU; lParam: its position in the parent
constexpr UINT WM_ENTERMENULOOP = 0x0211;  // wParam: 0 (the loop began from the bar)
constexpr UINT WM_EXITMENULOOP = 0x0212;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and every popup inside it. A menu still attached to a
// window is detached first.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);

// `position` is an index with MF_BYPOSITION (-1 or past the end appends),
// else a command id looked up in the menu and its popups (the new item goes
// before it). With MF_POPUP `id` is the popup's HMENU, which then belongs to
// this menu (a popup can be in one menu at a time).
BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char16_t* text);
BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, const char16_t* text);
// Changes an item's text and id (flags as InsertMenu).
BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char16_t* text);
// Takes the item out; a popup item's menu is destroyed with it.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
// Takes the item out; a popup item's menu is kept for the caller.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);

// Return the item's previous state (MF_GRAYED or MF_CHECKED bits), -1 when
// there is no such item.
int EnableMenuItem(HMENU menu, UINT item, UINT flags);
int CheckMenuItem(HMENU menu, UINT item, UINT flags);

// -1 for an unknown menu.
int GetMenuItemCount(HMENU menu);
// The command id at a position; -1 for a popup or a position out of range
// (0 for a separator).
UINT GetMenuItemID(HMENU menu, int position);
HMENU GetSubMenu(HMENU menu, int position);
// The state bits (MF_GRAYED, MF_CHECKED, MF_SEPARATOR, MF_POPUP); -1 (as
// UINT) when there is no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// The item's text with its "&"; nothing when there is no such item.
std::optional<std::u16string> GetMenuString(HMENU menu, UINT item, UINT flags);

// Attaches the menu to a top-level window as its bar (null takes it away);
// the client area shrinks by the bar's height and the window gets WM_SIZE.
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
// Shows the menu's current items in the window's bar.
BOOL DrawMenuBar(HWND hwnd);

// Menu `id` of a resource module, or of the program's own resources when
// `module` is null. Null when there is no such menu or its text is not a
// valid menu (see menu_template.h).
HMENU LoadMenu(HMODULE module, UINT id);
// The same from a menu template's text.
HMENU LoadMenuFromText(const std::string& text);

// Tests: the menu as text, one line per item ("<id> <text>", a popup's
// text alone with its items indented by two blanks more, "-" for a
// separator, " [grey]" and " [check]" after the text).
std::u16string DescribeMenu(HMENU menu);
// Opens the bar's popup at `position` as the user would (WM_ENTERMENULOOP,
// WM_INITMENUPOPUP), non-blocking; -1 closes whatever is open. For tests
// and screenshots.
BOOL OpenMenuBarPopup(HWND hwnd, int position);
// Chooses the open popup's item with this command id as the user would.
BOOL TriggerMenuCommand(HWND hwnd, UINT id);
