#pragma once
// The menus' part of the application object: the main menu with the
// scripting and web popups (main_menu.cpp), the dispatch of menu commands
// (menu_commands.cpp) and the status bar the menu is made with. Owned by
// CKelvaraCE.
//
// User-interface thread only.

#include "platform/ui/menus.h"
#include "platform/ui/ui_types.h"

#include <string>

class CKelvaraCE;

class CAppMenus {
public:
    explicit CAppMenus(CKelvaraCE& app) : m_App(app) {}
    CAppMenus(const CAppMenus&) = delete;
    CAppMenus& operator=(const CAppMenus&) = delete;

    // Menu, popups and status bar of the main window's creation.
    bool create_menu_and_status_bar();
    void free_menus();
    void UpdateMenu();
    void CheckDisplayMenuItem();
    void OnMenuCommand(UINT id, LPARAM lparam);
    HMENU GetMainMenu() const;
    HWND GetStatusWindow() const { return m_hStatusWnd; }
    void SetStatusText(int part, const char16_t* text);

private:
    // The scripting (1) or web (2) popup, loaded once from the resource
    // module; null when the module has none.
    HMENU kept_popup(int which);

    CKelvaraCE& m_App;
    HMENU m_hPopupMenu1 = nullptr;
    HMENU m_hPopupMenu2 = nullptr;
    std::u16string m_PopupLabel1;
    std::u16string m_PopupLabel2;
    HWND m_hStatusWnd = nullptr;
};
