#pragma once
// What the layout code asks of the screen and of the fonts in use, and the
// helpers that let tests look at and drive windows the way a user would.
// GUI thread only.

#include "platform/ui/ui_types.h"

#include <string>
#include <string_view>

struct SIZE {
    LONG cx = 0;
    LONG cy = 0;
};

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXICON = 11;   // the system icon size (32)
constexpr int SM_CYICON = 12;
constexpr int SM_CXSMICON = 49; // the small icon size (16)
constexpr int SM_CYSMICON = 50;
// 0 for an unknown index.
int GetSystemMetrics(int index);

// The longest time between the two clicks of a double click, in
// milliseconds: the platform's setting.
UINT GetDoubleClickTime();

// The work area of the primary screen (the screen less the task bars), in
// screen coordinates.
BOOL GetWorkArea(RECT* out);

// Size of one line of text in the window's font: the width of the text and
// the font's line height. FALSE for an unknown window.
BOOL GetWindowTextExtent(HWND hwnd, std::u16string_view text, SIZE* out);

// Sets the window's font (a control's WM_SETFONT): the face (empty keeps the
// window's own), the character height in pixels (0 keeps it), the weight (0
// or 400 normal, 700 bold) and italics. FALSE for an unknown window.
BOOL SetWindowFontFace(HWND hwnd, const std::u16string& face, int pixel_height, int weight, bool italic);

// Brings the window's top-level window to the front and activates it.
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();

// Writes a picture of the window's client area as it is now (a PNG file). For people
// reviewing dialogs, not for comparisons.
bool SaveWindowSnapshot(HWND hwnd, const std::string& png_path);
// The same for the whole window: its menu bar, client area and status bar.
// `picture` gets the picture's size and `client` where the client area lies
// in it (either may be null).
bool SaveWholeWindowSnapshot(HWND hwnd, const std::string& png_path, RECT* picture = nullptr,
                             RECT* client = nullptr);

// Delivers a key press and release to the window (to the Qt widget that
// shows it) as the keyboard would: the same events, filters and messages
// follow. `vk` is a virtual key (letters and digits as their upper-case
// codes); `text` the characters it types (empty for none). For tests and
// for keys injected by a remote console.
BOOL SimulateKeyPress(HWND hwnd, UINT vk, std::u16string_view text = {}, bool shift = false);
// Types each character as its own key press.
BOOL SimulateTyping(HWND hwnd, std::u16string_view text);
