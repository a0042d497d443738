#pragma once
// The two dialogs of script capture over the session's screen: Verify Screen
// Contents (template 234) offers the screen's phrases to test, Field Data ID
// (template 285) the scan settings of a 5250 field. Both are modal over the
// terminal window and answer into the caller's record; script capture
// reaches them through its services (script/script_capture.h).
//
// User-interface thread only.

#include "platform/ui/dialog.h"
#include "script/script_capture.h"

#include <string>
#include <vector>

constexpr UINT VERIFY_SCREEN_DIALOG = 234;
constexpr UINT FIELD_DATA_ID_DIALOG = 285;

// Control ids of the templates.
constexpr int VERIFY_PHRASE_LIST = 1222;
constexpr int FIELD_PREFIX_CHECK = 1260;
constexpr int FIELD_APPEND_CHECK = 1261;
constexpr int FIELD_COM_DATA_CHECK = 1262;
constexpr int FIELD_PREFIX_EDIT = 1263;
constexpr int FIELD_DATA_ID_EDIT = 1264;
constexpr int FIELD_DATA_ID_DELETE = 1265;
constexpr int FIELD_AND_OR_CHECK = 1266;
constexpr int FIELD_SYMBOLOGY_DELETE = 1267;
constexpr int FIELD_SYMBOLOGY_COMBO = 1268;
constexpr int FIELD_DATA_ID_LIST = 1269;
constexpr int FIELD_DATA_ID_ADD = 1270;
constexpr int FIELD_SYMBOLOGY_ADD = 1271;
constexpr int FIELD_SYMBOLOGY_LIST = 1032;

// The prefix edit takes at most this many characters.
constexpr int FIELD_PREFIX_MAX = 24;

// The dialogs' records (lParam of WM_INITDIALOG).
struct VerifyScreenRecord {
    const std::vector<ScreenPhrase>* phrases = nullptr;
    std::vector<int>* selected = nullptr;  // the chosen phrases' indexes, in list order
};
struct FieldDataIdRecord {
    int field = -1;
    FieldDataIdAnswer* answer = nullptr;
};

INT_PTR Verify_screen_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR Field_data_id_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Installs both dialogs as script capture's services.
void Bind_capture_dialogs();
