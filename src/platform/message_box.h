#pragma once
// Message boxes raised by code below the user interface (the log when its
// file cannot be created, the converter-data check at start-up, ...).
//
// Until the user-interface layer installs its handler, boxes are written to
// standard error and queued; the handler, once installed, is given the queued
// boxes first (in order) and then every new one.

#include "platform/win_types.h"

#include <functional>
#include <string>
#include <vector>

constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONWARNING = 0x0030;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct PlatformMessageBox {
    std::u16string text;
    std::u16string caption;
    UINT flags = 0;
};

// Returns the button chosen; while no handler is installed, IDOK (a queued
// box has no answer yet).
using MessageBoxHandler = std::function<int(const PlatformMessageBox&)>;

int ShowPlatformMessageBox(const std::u16string& text, const std::u16string& caption, UINT flags);
// Installs (or with an empty function removes) the handler and hands it the
// queued boxes.
void SetMessageBoxHandler(MessageBoxHandler handler);
// The boxes still queued (for tests and for a start-up failure report).
std::vector<PlatformMessageBox> QueuedMessageBoxes();
void ClearQueuedMessageBoxes();
