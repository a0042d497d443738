#pragma once
// The screen port: the terminal core's host services as the emulations, the
// connection layer and the other subsystems call them. They reach the one
// screen object and the sessions' geometry through plain numbers and narrow
// texts, never through the screen object itself.
//
// The defaults do what a program without a screen does: nothing is drawn,
// sizes are those of an 80 x 24 screen, beeps are not made. The program binds
// the terminal core's table at start-up. User-interface thread only.

#include "platform/win_types.h"
#include "session/emulation_types.h"

#include <cstddef>
#include <vector>

// An on-screen button as the session monitor describes it.
struct ScreenButtonInfo {
    int identifier = 0;
    int session = 0;
    BYTE origin = 0;     // 0 made by a host sequence
    BYTE placement = 0;  // 0 at a text position of the view, 1 at a screen position
    int row = 0;
    int column = 0;
    int width = 0;       // in columns, 0 as wide as the caption
    char caption[100] = {};  // in the display code page, at most 99 bytes
};

// The host cells of the screen object as the reformatter's tests read them:
// three planes with `stride` cells per row (characters, two combining units
// per cell, attribute words), the size and the cursor. Null planes: no screen.
// Valid until the screen object next changes its arrays.
struct ScreenCellView {
    const char16_t* characters = nullptr;
    const char16_t* combining = nullptr;
    const DWORD* attributes = nullptr;
    int rows = 0;
    int columns = 0;
    int stride = 0;
    int cursor_row = 0;
    int cursor_column = 0;
};

class CReformattedScreen;

struct ScreenPort;
ScreenPort& Screen();

// A row an emulation's screen copy builds before Put_cells takes it whole;
// kept between copies, so that a copy allocates nothing.
struct ScreenRowCells {
    std::vector<char16_t> characters;
    std::vector<DWORD> attributes;
    // Room for at least `width` cells.
    void Fit(std::size_t width) {
        if (characters.size() >= width) return;
        characters.resize(width);
        attributes.resize(width);
    }
};

struct ScreenPort {
    // ---- Session geometry
    BYTE (*GetSessionRows)(int index) = [](int) -> BYTE { return 24; };
    BYTE (*GetSessionColumns)(int index) = [](int) -> BYTE { return 80; };
    bool (*UpdateSessionScreenSize)(int index) = [](int) { return false; };
    // The same, for a change that host data make: the cells take the size at
    // once, the window's layout and the whole-screen render wait for the
    // next display update, so a flood of changes lays the window out once.
    bool (*RequestSessionScreenSize)(int index) = [](int) { return false; };
    bool (*IsDbcsSession)(int index) = [](int) { return false; };
    DWORD (*GetDefaultColorAttribute)() = []() -> DWORD { return 7; };
    // Each pointer may be null.
    void (*GetScreenView)(BYTE* origin_column, BYTE* origin_row, BYTE* visible_columns, BYTE* visible_rows) =
        [](BYTE* origin_column, BYTE* origin_row, BYTE* visible_columns, BYTE* visible_rows) {
            if (origin_column) *origin_column = 0;
            if (origin_row) *origin_row = 0;
            if (visible_columns) *visible_columns = 0;
            if (visible_rows) *visible_rows = 0;
        };

    // ---- Cursor and view
    void (*MoveScreenCursor)(int row, int column) = [](int, int) {};
    void (*SetScreenCursor)(int row, int column) = [](int, int) {};
    void (*ShowScreenCursor)() = [] {};
    void (*HideScreenCursor)() = [] {};
    void (*UpdateCursorStatus)() = [] {};
    void (*Report_session_cursor)(int index) = [](int) {};
    bool (*Cursor_in_view)() = [] { return true; };
    bool (*Cursor_needs_pan)() = [] { return false; };
    void (*Move_screen_to_cursor)() = [] {};
    // A cursor move the operator made (not the host): told to the script
    // capture and the session-monitor console, then made on the session.
    void (*Move_cursor_by_user)(int row, int column) = [](int, int) {};

    // ---- Characters at the screen cursor and whole texts
    void (*PutScreenCharAttr)(BYTE character, DWORD emulation_attribute) = [](BYTE, DWORD) {};
    void (*PutScreenLine)(const char* text) = [](const char*) {};
    bool (*PutScreenString)(const char* text) = [](const char*) { return false; };
    void (*Clear_screen_and_home)() = [] {};
    void (*Display_centered_text)(const char* text) = [](const char*) {};
    void (*Display_catalog_message)(int group, int count, int width, int timeout) = [](int, int, int, int) {};
    // Up to four lines as the message overlay (absent lines null); `mode` is
    // kept with the time of display.
    void (*Display_zoq_message)(const char* line1, const char* line2, const char* line3, const char* line4, int mode) =
        [](const char*, const char*, const char*, const char*, int) {};
    void (*RemoveScreenButtons)(int session, int origin) = [](int, int) {};

    // ---- Cells of the screen object, for the emulations' screen copies.
    // Rows and columns the copy may write: the session's size cut to the
    // screen object's; false when there is no screen object.
    bool (*Cell_area)(int* rows, int* columns) = [](int* rows, int* columns) {
        if (rows) *rows = 0;
        if (columns) *columns = 0;
        return false;
    };
    // One whole cell (combining characters cleared); outside the area: nothing.
    void (*Put_cell)(int row, int column, char16_t character, DWORD attribute) = [](int, int, char16_t, DWORD) {};
    // `count` whole cells of one row from `column` on, as Put_cell each; the
    // area is looked up once for the run, so a copy pays it per row.
    // Cell by cell through whatever Put_cell is bound.
    void (*Put_cells)(int row, int column, const char16_t* characters, const DWORD* attributes, int count) =
        [](int row, int column, const char16_t* characters, const DWORD* attributes, int count) {
            for (int i = 0; i < count; ++i) Screen().Put_cell(row, column + i, characters[i], attributes[i]);
        };
    char16_t (*Cell_char)(int row, int column) = [](int, int) -> char16_t { return 0; };  // 0 outside the area
    // The whole host screen at once; false (view untouched) without cells.
    bool (*Screen_cells)(ScreenCellView* view) = [](ScreenCellView*) { return false; };
    // The reformatted screen shown in place of the host screen (null: the
    // host screen as it is).
    void (*SetReformatScreen)(CReformattedScreen* screen) = [](CReformattedScreen*) {};
    CReformattedScreen* (*GetReformatScreen)() = []() -> CReformattedScreen* { return nullptr; };
    DWORD (*Cell_attribute)(int row, int column) = [](int, int) -> DWORD { return 7; };  // 7 outside the area
    // Repaints every cell at once (after double-width changes).
    void (*Render_all_cells)() = [] {};
    // Screen attributes of the emulations' attribute codes.
    DWORD (*Map_attribute)(EmulationType emulation_type, DWORD attribute) = [](EmulationType, DWORD) -> DWORD {
        return 7;
    };
    DWORD (*Map_vthp_attribute)(BYTE attribute, BYTE colour) = [](BYTE, BYTE) -> DWORD { return 7; };

    // ---- The message line after a copy
    // 5250 and 3270: the incoming message, the lock line or the message screen.
    void (*Handle_host_messages)(EmulationType emulation_type) = [](EmulationType) {};
    // A new host screen: the message screen's lines again, else the host's
    // message line.
    void (*Refresh_message_line)() = [] {};
    // The lock line while a console controls the session.
    void (*Show_lock_line_if_remote)() = [] {};
    bool (*Display_incoming_message)(int index, bool quiet) = [](int, bool) { return false; };

    // ---- Sounds and keyboard
    void (*SignalErrorBeep)() = [] {};
    void (*SignalMessageBeep)() = [] {};
    // The good-read sound after scan input.
    void (*PlayScanBeep)() = [] {};
    int (*PlayWaveSound)(const char* name) = [](const char*) { return 0; };
    // `count` tones of one frequency and length with `pause_ms` between them,
    // handed to the sound service as one queued request: the caller never
    // waits for them.
    void (*Queue_tones)(DWORD frequency_hz, DWORD duration_ms, int count, DWORD pause_ms) =
        [](DWORD, DWORD, int, DWORD) {};
    // One tone at a volume of its own (0-255), queued the same way.
    void (*Queue_tone_at_volume)(DWORD frequency_hz, DWORD duration_ms, BYTE volume) = [](DWORD, DWORD, BYTE) {};
    // ---- On-screen buttons made by a host (identifiers 43000-43999; 0 when
    // none was made).
    int (*CreateScreenButton)(int session, BYTE origin, BYTE placement, const char* caption, int row, int column,
                              int width, void (*callback)(int identifier, void* user_data), void* user_data) =
        [](int, BYTE, BYTE, const char*, int, int, int, void (*)(int, void*), void*) { return 0; };
    int (*CreateScreenBitmapButton)(int session, BYTE origin, BYTE placement, const char* bitmap_name, int row,
                                    int column, void (*callback)(int identifier, void* user_data), void* user_data) =
        [](int, BYTE, BYTE, const char*, int, int, void (*)(int, void*), void*) { return 0; };
    bool (*GetScreenButtonText)(int identifier, char* buffer, int length) = [](int, char* buffer, int length) {
        if (buffer && length > 0) buffer[0] = 0;
        return false;
    };
    // Whether the button exists with a callback; with `call` the callback
    // then runs with the identifier and the button's user data.
    bool (*Screen_button_callback)(int identifier, bool call) = [](int, bool) { return false; };
    // The web session's secure-page indicator state (a page loaded over
    // https); with redraw the indicators are drawn again. Nothing without a
    // screen.
    void (*SetWebIndicator)(int session, bool secure, bool redraw) = [](int, bool, bool) {};
    // The levels the signal and battery indicators were last given (0-4),
    // -1 when none is known (or there is no screen).
    int (*Signal_level)() = [] { return -1; };
    int (*Battery_level)() = [] { return -1; };
    // Button n (0 up) of the screen's list, newest first, as a session-monitor
    // console is told of it; false past the last.
    bool (*Screen_button)(int n, ScreenButtonInfo* info) = [](int, ScreenButtonInfo*) { return false; };
    int (*RemoveScreenButtonByText)(const char* caption, int session, BYTE origin) =
        [](const char*, int, BYTE) { return 0; };
    // ---- Screen font: face (kept when empty) and size in points (0 keeps
    // it); the face name in the ANSI code page (at most length - 1 bytes and
    // a 0), and the size (0 when there is no screen).
    void (*SetScreenFont)(const char* face, int size) = [](const char*, int) {};
    void (*GetScreenFontName)(char* buffer, int length) = [](char* buffer, int length) {
        if (buffer && length > 0) buffer[0] = 0;
    };
    int (*GetScreenFontSize)() = [] { return 0; };
    void (*SetCapsLockState)(bool on) = [](bool) {};
    void (*RefreshSessionMenu)(int index) = [](int) {};
    // The session's speech indicator: 1 listening, 0 not listening (shown
    // only while the screen shows speech indicators).
    void (*Set_speech_state)(int session, int state) = [](int, int) {};
    // A connected session's speech indicator drawn afresh as not listening,
    // when speech-to-text is available for it.
    void (*Refresh_speech_indicator)(int session) = [](int) {};
    // The signal and battery indicators to none; their next reading then
    // counts as a change.
    void (*Reset_device_indicators)() = [] {};
};

ScreenPort& Screen();
void Bind_screen_port(const ScreenPort& port);
