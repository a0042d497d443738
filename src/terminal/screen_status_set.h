#pragma once
// The status indicators of the screen object: eight small icons (network
// signal, battery, keyboard mode, modifier, two device-key states, secure
// page, speech) shown in the desktop's notification area or, where there is
// none, in a configured corner of the terminal window after the cells.
//
// Core header: the icons are resource ids; whether an icon exists, the
// notification area and the drawing belong to the window (ScreenWindow) and
// the painter. User-interface thread only.

#include "platform/win_types.h"
#include "terminal/screen_types.h"
#include "terminal/screen_window.h"

#include <string>
#include <vector>

struct TerminalConfig;
class ScreenWindow;
class CScreenStatusSet;

constexpr int STATUS_INDICATOR_COUNT = 8;
constexpr int STATUS_ICON_STATES = 10;

// An indicator drawn on the screen: the icon of its state at 16 or 32 pixels.
struct IndicatorPicture {
    ScreenRect rect;
    UINT icon = 0;
    int size = 16;
};

class CScreenStatusObject {
public:
    CScreenStatusObject() = default;
    ~CScreenStatusObject();
    CScreenStatusObject(const CScreenStatusObject&) = delete;
    CScreenStatusObject& operator=(const CScreenStatusObject&) = delete;

    void Init(CScreenStatusSet* set, DWORD icon_id, int maximum_state, int threshold, const UINT* small_icons,
              const UINT* large_icons, const char16_t* const* tooltips);
    // mode 0 off, 1 shown while the state is at most the threshold, 2 shown
    // for every state of 0 or more; corner 0 top-left, 1 top-right,
    // 2 bottom-left, 3 bottom-right.
    void Configure(DWORD mode, bool notify_enabled, DWORD corner, bool large);
    // True when the state changed.
    bool SetState(int state);
    // Places the indicator (beside the occupied rectangles of those drawn
    // before it) and shows it in the notification area or on the screen.
    // With draw_now the picture is added to the set's pictures; without,
    // its places are invalidated and *out_window names the window to update.
    void Draw(bool draw_now, const std::vector<ScreenRect>& occupied, ScreenWindow** out_window);
    void RemoveNotifyIcon();

    bool IsInitialised() const { return m_pOwner != nullptr; }
    int GetState() const { return m_nState; }
    bool IsDrawnOnScreen() const { return m_bDrawn; }
    const ScreenRect& GetRect() const { return m_Rect; }
    bool IsInNotificationArea() const { return m_bNotifyAdded; }
    const char16_t* GetTooltip() const;

private:
    UINT icon_for(int state, bool large) const;

    CScreenStatusSet* m_pOwner = nullptr;
    DWORD m_nIconId = 0;
    DWORD m_nMode = 0;
    bool m_bNotifyEnabled = true;
    bool m_bNotifyAdded = false;
    DWORD m_nCorner = 1;
    bool m_bLarge = false;
    int m_nState = -1;
    int m_nMaxState = -1;
    int m_nThreshold = -1;
    bool m_bNeedsUpdate = false;
    UINT m_SmallIcons[STATUS_ICON_STATES] = {};
    UINT m_LargeIcons[STATUS_ICON_STATES] = {};
    const char16_t* m_Tooltips[STATUS_ICON_STATES] = {};
    bool m_bDrawn = false;
    ScreenRect m_Rect;
    bool m_bRemoved = false;
};

class CScreenStatusSet {
public:
    // The indicators, in drawing order.
    enum Indicator { SIGNAL, BATTERY, KEYBOARD_MODE, MODIFIER, COLOUR_KEY, FUNCTION_KEY, SECURE_PAGE, SPEECH };

    CScreenStatusSet() = default;
    ~CScreenStatusSet();
    CScreenStatusSet(const CScreenStatusSet&) = delete;
    CScreenStatusSet& operator=(const CScreenStatusSet&) = delete;

    // The window the indicators are drawn in and whether it shows colour
    // (more than 7 bits per pixel); the screen object sets them.
    void SetWindow(ScreenWindow* window, bool colour_icons);
    ScreenWindow* GetWindow() const { return m_pWindow; }
    bool HasColourIcons() const { return m_bColourIcons; }
    // The shell sets it while the desktop shows a notification area.
    void SetNotificationArea(bool shown) { m_bNotificationArea = shown; }
    bool HasNotificationArea() const { return m_bNotificationArea; }

    // Initialises (once the window knows its icons), configures (with a
    // configuration) and draws all indicators.
    void Update(const TerminalConfig* config, bool draw_now);

    // 0 lower case, 1 upper case, 2 numeric, 3 function, 4 shift; -1 hidden.
    void SetKeyboardModeState(int state);
    // 0 Alt, 1 Ctrl, 2 Shift, 3 Custom, 4 Caps, 5 Num, 6 Func, 7 Alpha Upper,
    // 8 Alpha Lower; -1 hidden.
    void SetModifierState(int state);
    // Speech indicator of a session (0-3): 1 listening, 0 not listening, -1
    // not in use. A session not in use is ignored unless forced.
    void SetSpeechState(int session, int state, bool force);
    void SetWebState(int session, bool secure, bool apply);
    void ApplyWebState();
    void ApplySpeechState();
    int GetSpeechState(int session) const { return session >= 0 && session < 4 ? m_SpeechState[session] : -1; }
    int GetKeyboardModeState() const { return m_nKeyboardMode; }
    int GetModifierState() const { return m_nModifier; }
    // Battery 0 (charging) or 1-4 (charge quarters); signal 0 (disconnected)
    // or 1-4. -1 hides the indicator.
    void SetBatteryLevel(int level);
    void SetSignalLevel(int level);
    int GetBatteryLevel() const { return m_nBattery; }
    int GetSignalLevel() const { return m_nSignal; }
    void RemoveNotifyIcons();

    CScreenStatusObject& GetIndicator(int n) { return m_Indicators[n]; }
    // The indicators drawn on the screen by the last drawing pass, for the
    // paint plan (drawn after the cells).
    const std::vector<IndicatorPicture>& GetPictures() const { return m_Pictures; }
    void AddPicture(const IndicatorPicture& picture) { m_Pictures.push_back(picture); }
    bool IsUpdating() const { return m_bInUpdate; }
    // Whether an indicator shows, on the screen or in the notification area.
    bool IsAnyIndicatorShown() const;

private:
    void set_and_update(int indicator, int state);
    void initialise();

    CScreenStatusObject m_Indicators[STATUS_INDICATOR_COUNT];
    ScreenWindow* m_pWindow = nullptr;
    bool m_bColourIcons = true;
    bool m_bNotificationArea = false;
    bool m_bInUpdate = false;
    int m_SecureState[4] = {};
    int m_SpeechState[4] = {-1, -1, -1, -1};
    // The states as last set (the indicators keep them only once initialised).
    int m_nKeyboardMode = -1;
    int m_nModifier = -1;
    int m_nBattery = -1;
    int m_nSignal = -1;
    std::vector<IndicatorPicture> m_Pictures;
};
