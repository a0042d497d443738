#pragma once
// The Script Manager (dialog 340 of the program): the running script
// instances of every session, refreshed once a second on the GUI thread
// from the script port's snapshot; a selection stops the refresh so it
// stays put, and "Cancel Script(s)" cancels the selected rows' instances,
// each only while its slot still holds the instance the row was taken of.
//
// User-interface thread only.

#include "platform/ui/ui_types.h"

constexpr UINT SCRIPT_MANAGER_DIALOG = 340;
constexpr int SCRIPT_MANAGER_LIST = 1030;
constexpr int SCRIPT_MANAGER_CANCEL = 1402;
// The refresh timer of the dialog (one second, as the rows' ages allow).
constexpr UINT_PTR SCRIPT_MANAGER_TIMER = 1403;
constexpr UINT SCRIPT_MANAGER_PERIOD = 1000;

// Shows the dialog modally over `owner`.
void ShowScriptManager(HWND owner);
