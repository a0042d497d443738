#pragma once
// The Archive program's dialogs: what to do (template 102), which settings
// to export (129) and About (100), from the program's own resources.
//
// GUI thread only.

#include "archive/config_archive.h"
#include "foundation/ui/dialog_helpers.h"
#include "platform/ui/icons.h"

// Controls of the dialogs.
constexpr int IDC_IMPORT = 1000;
constexpr int IDC_EXPORT_ALL = 1001;
constexpr int IDC_EXPORT_SELECTED = 1002;
constexpr int IDC_FIRST_CATEGORY = 1003;  // 1003-1010, one a category in order
constexpr int IDC_PROGRAM_ICON = 1011;
constexpr UINT IDD_ABOUTBOX = 100;
constexpr UINT IDD_ARCHIVE_DIALOG = 102;
constexpr UINT IDD_SELECT_EXPORTS = 129;
constexpr UINT IDR_MAINFRAME = 128;  // the program's icon
constexpr UINT IDM_ABOUTBOX = 0x0010;  // the About command of the dialog's menu

// What to do: import when neither flag is set.
class CArchiveDlg : public CDialogObject {
public:
    CArchiveDlg();
    ~CArchiveDlg() override;
    INT_PTR DoModal();
    INT_PTR OnDialogMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;

    DWORD m_bExportAll = 0;
    DWORD m_bExportSelected = 0;

private:
    BOOL OnInitDialog(HWND dialog);
    void OnOK(HWND dialog);
    HICON m_hIcon = nullptr;
};

// Which categories to export: reads and rewrites the selection, a list of
// categories ended by ARCHIVE_SELECTION_END with room for all of them.
class CSelectExports : public CDialogObject {
public:
    explicit CSelectExports(DWORD* selection) : m_pSelection(selection) {}
    INT_PTR DoModal(HWND owner);
    INT_PTR OnDialogMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;

    // The check boxes' states in category order.
    BOOL m_bCategory[ARCHIVE_CATEGORY_COUNT] = {};

private:
    void DoDataExchange(HWND dialog, bool save);
    BOOL OnInitDialog(HWND dialog);
    void OnOK(HWND dialog);
    DWORD* m_pSelection;
};

class CAboutDlg : public CDialogObject {
public:
    ~CAboutDlg() override;
    INT_PTR DoModal(HWND owner);
    INT_PTR OnDialogMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    HICON m_hIcon = nullptr;
};

// The checked categories in order, followed by the end number; false (and
// the selection unchanged) when none is checked.
bool BuildExportSelection(const BOOL checked[ARCHIVE_CATEGORY_COUNT], DWORD* selection);
