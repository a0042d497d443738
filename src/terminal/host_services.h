#pragma once
// Host services for the screen: the plain functions through which the
// emulations, scripts, the reformatter, devices and the core's own message
// screens reach the one screen object and the geometry of the sessions (view,
// cursor, fonts, character output, rows and columns, row text, colours and
// the on-screen buttons). They take plain numbers and narrow texts, so that
// no caller holds the screen object.
//
// Rows and columns are 0-based; a row or column argument is taken as its low
// byte. Every position and length from a caller is checked against the
// session's size and the screen object's: output that would fall outside is
// refused or cut, never wrapped into the next row. Without a screen object
// the screen calls do nothing. User-interface thread only; no locks.

#include "platform/win_types.h"

class CTerminalScreen;
struct ScreenButtonInfo;

// The one screen object (owned by the application object), null before it is
// made and after it is gone.
void SetTerminalScreen(CTerminalScreen* screen);
CTerminalScreen* GetTerminalScreen();

// The current emulator object's display translation of a host character
// byte; null while no emulator object exists, and a byte is then its own
// display character. The emulator objects install it.
using DisplayCharTranslator = char16_t (*)(BYTE character);

struct DisplayCharHooks {
    DisplayCharTranslator Translate = nullptr;
};
DisplayCharHooks& Display_char_hooks();

// The module's state, put back whole by Reset_host_services (with the
// emulator's translation above): the screen object.
struct HostServicesState {
    CTerminalScreen* the_screen = nullptr;
};
// A host character byte as the current emulator object displays it: the
// byte itself while no translation is installed.
char16_t Display_char(BYTE character);

// ---- View, cursor and fonts
void GetViewOrigin(BYTE* row, BYTE* column);
void SetViewOrigin(int row, int column);
// Each pointer may be null.
void GetScreenView(BYTE* origin_column, BYTE* origin_row, BYTE* visible_columns, BYTE* visible_rows);
// A position outside the session's or the screen's size is refused.
void SetScreenCursor(int row, int column);
void MoveScreenCursor(int row, int column);
void UpdateCursorStatus();
void GetScreenCursor(BYTE* row, BYTE* column);
void ShowScreenCursor();
void HideScreenCursor();
// Face (narrow, may be null or empty: kept) and size (0: the current size
// again, so a new face is applied).
void SetScreenFont(const char* face, int size);
const char16_t* GetScreenFontName();
int GetScreenFontSize();
void RepaintScreen();

// ---- Character output at the screen cursor
void PutScreenChar(BYTE character);
void PutScreenWideChar(char16_t character);
void PutScreenCharAttr(BYTE character, DWORD emulation_attribute);
// Column first. Writes at most `length` bytes (stopping at a 0 byte and at
// the row's end), then puts the cursor back at (row, column).
void PutScreenStringAt(int column, int row, int length, const char* text, DWORD emulation_attribute);
void PutScreenLine(const char* text);
// Returns false.
bool PutScreenString(const char* text);

// ---- Session geometry and row text
BYTE GetSessionRows(int index);
BYTE GetSessionColumns(int index);
bool UpdateSessionScreenSize(int index);
bool RequestSessionScreenSize(int index);
bool IsDbcsSession(int index);
// Text of columns first..last of a row of the current session, with the
// combining characters; at most length - 1 characters and a 0. Returns the
// characters stored.
int GetScreenRowText(int row, int first_column, int last_column, char16_t* buffer, int length);
// Foreground in the low 4 bits, background in the next 4.
DWORD GetDefaultColorAttribute();

// ---- On-screen buttons of the screen object (screen_buttons.h), by their
// identifiers (43000-43999; 0 when none was made).
using ScreenButtonCallback = void (*)(int identifier, void* user_data);
int CreateScreenButton(int session, BYTE origin, BYTE placement, const char* caption, int row, int column, int width,
                       ScreenButtonCallback callback, void* user_data);
int CreateScreenBitmapButton(int session, BYTE origin, BYTE placement, const char* bitmap_name, int row, int column,
                             ScreenButtonCallback callback, void* user_data);
bool GetScreenButtonText(int identifier, char* buffer, int length);
bool Run_screen_button_callback(int identifier, bool call);
// The status set's secure-page state of a web session (Screen port).
void Set_screen_web_indicator(int session, bool secure, bool redraw);
// Button n (0 up) of the list, newest first; false past the last.
bool GetScreenButton(int n, ScreenButtonInfo* info);
bool RemoveScreenButton(int identifier);
int RemoveScreenButtonByText(const char* caption, int session, BYTE origin);
// A negative session: every session.
void RemoveScreenButtons(int session, int origin);
void Refresh_speech_indicator(int session);
// The signal and battery indicators back to none (-1), until the main
// window's next reading sets them again.
void Reset_device_indicators();
// The recogniser's state for the session: 1 listening, 0 idle.
void Set_speech_indicator(int session, int state);
// Number of buttons kept (all sessions).
int CountScreenButtons();

// ---- Start-up screen and shutdown of the host services, as the session
// table calls them (Show_startup_banner and Shutdown_host_services).
void Start_host_services(int argument_count, char** arguments);
void Stop_host_services();

// Tests: no screen object, no emulator translation, no buttons.
void Reset_host_services();
