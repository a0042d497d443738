#pragma once
// Hot spots of host screens: a menu number ("12. Display"), a function-key
// label ("F3=Exit") or a bracketed key name ("[Enter]") under a click is
// highlighted, and a double click sends what it stands for as keys. The
// screen object's mouse handling feeds the clicks in; the emulator's idle
// pass ends a highlight that no double click followed.
//
// Core code, user-interface thread only. The row texts it parses come from
// the host: every scan stops at the text's end.

#include "platform/win_types.h"
#include "terminal/screen_types.h"

// Kinds of hot spot (0: none).
constexpr int HOT_SPOT_MENU_NUMBER = 1;         // 12. Display
constexpr int HOT_SPOT_FUNCTION_KEY = 2;        // F3=Exit
constexpr int HOT_SPOT_BRACKET_NUMBER = 3;      // [12.Display] or [12. Display]
constexpr int HOT_SPOT_BRACKET_FUNCTION = 4;    // [F3 Exit]
constexpr int HOT_SPOT_ENTER = 5;               // [Enter]
constexpr int HOT_SPOT_PAGE_UP = 6;             // [Page Up]
constexpr int HOT_SPOT_PAGE_DOWN = 7;           // [Page Down]

// Longest text kept of a hot spot (a digit run longer than this is cut).
constexpr int HOT_SPOT_TEXT_MAX = 20;

// First column and number of columns of a hot spot on its row.
struct HotSpotColumns {
    int start = 0;
    int length = 0;
};

class ScreenHotSpot {
public:
    DWORD m_dwDoubleClickTime = 0;
    int m_nKind = 0;
    char16_t m_szText[HOT_SPOT_TEXT_MAX + 1] = {};
    ScreenRect m_rcHotSpot;
    int m_nState = 0;   // 0 idle, 1 pressed, 2 highlighted
    DWORD m_dwHighlightTick = 0;

    void Reset();
    // The hot spot of an enabled kind under `column` of the row text
    // (NUL-terminated); false when hot spots are off or none lies there.
    bool Detect(HotSpotColumns* result, const char16_t* row_text, int column);
    // A pressed hot spot becomes highlighted: its cells show inverted, the
    // cursor and blinking stop until EndHighlight.
    bool BeginHighlight();
    void EndHighlight();
    // Ends a highlight once the double-click time has passed; the click then
    // positions the cursor as a plain click would.
    void IdleStep();
    // Sends the hot spot's keys; false when there is nothing to send.
    bool Fire();
};

// The screen's one hot spot (private to screen_hot_spot.cpp), to read.
const ScreenHotSpot& Hot_spot();
// A press: forget the last hot spot, then find the one under the column.
void Clear_hot_spot();
bool Detect_hot_spot(HotSpotColumns* found, const char16_t* row_text, int column);
// The found hot spot is pressed over these cells.
void Press_hot_spot(const ScreenRect& cells);
// The release: the pressed hot spot is highlighted (see BeginHighlight).
bool Highlight_hot_spot();
// The double click: sends the hot spot's keys (see Fire).
bool Fire_hot_spot();
// The emulator's idle pass (see IdleStep).
void Hot_spot_idle_step();

// The token at position i of a row text of `length` characters: its kind
// (0: none) with the first position and length of the text it keeps.
int Parse_hot_spot(const char16_t* text, int length, int i, int* text_start, int* text_length);
// The key code of function key n (F1-F24; F1-F20 in a VT/HP session); 0 for
// any other n.
WORD Function_key_code(int n, bool vthp_session);

// Tests: idle, no hot spot.
void Reset_screen_hot_spot();
