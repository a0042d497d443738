/*
 * Turns eight device and session states into small icons, placed in the notification area or else
 * in a corner of the terminal window. A setter records a state and offers it to its indicator;
 * when that accepts a change, one Update pass invalidates the window and a second collects
 * pictures for the painter. Update fills the indicators from the table below once there is a
 * window, then applies modes, then states, then draws in enum order so that later icons move aside
 * for earlier ones. An indicator whose notify icon was removed for good takes no further state and
 * draws nothing.
 */
#include "terminal/screen_status_set.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "session/host_link_port.h"
#include "session/session_state.h"
#include "session/web_port.h"

#include <algorithm>

namespace {

constexpr DWORD STATUS_LOG_MASK = 0x100040;
constexpr int NO_ICON = -1;

struct IndicatorKind {
    DWORD icon_id;
    int maximum;
    int threshold;
    int icons[STATUS_ICON_STATES];
    int grey_icons[STATUS_ICON_STATES];  // signal and battery on a display without colour
    const char16_t* tips[STATUS_ICON_STATES];
};

constexpr int N = NO_ICON;
// Rows must follow the order of CScreenStatusSet::Indicator, because initialise uses one index for
// both. The first three columns are the id given to the notification area, the highest valid state
// and the highest state that mode 1 shows; a threshold of -1 therefore shows nothing in mode 1.
// Speech has a maximum of 1, so states 0 and 1 take icons 325 and 324 and the other slots stay
// empty.
const IndicatorKind INDICATOR_KINDS[STATUS_INDICATOR_COUNT] = {
    {101, 4, 1, {247, 246, 245, 244, 243, N, N, N, N, N}, {258, 257, 256, 255, 254, N, N, N, N, N},
     {u"Network: Disconnected", u"Network: Low", u"Network: Fair", u"Network: Good", u"Network: Very Good"}},
    {102, 4, 1, {242, 241, 240, 239, 238, N, N, N, N, N}, {253, 252, 251, 250, 249, N, N, N, N, N},
     {u"Battery: Charging", u"Battery: Low", u"Battery: Fair", u"Battery: Good", u"Battery: Very Good"}},
    {105, 4, -1, {288, 287, 289, 290, 326, N, N, N, N, N}, {N, N, N, N, N, N, N, N, N, N},
     {u"Lowercase", u"Uppercase", u"Numeric", u"Function", u"Shift"}},
    {103, 8, -1, {270, 271, 272, 273, 274, 275, 276, 270, 277, N}, {N, N, N, N, N, N, N, N, N, N},
     {u"Alt", u"Ctrl", u"Shift", u"Custom", u"Caps", u"Num", u"Func", u"Alpha Upper", u"Alpha Lower"}},
    {106, 9, -1, {332, 342, 333, 314, 315, 316, 317, 312, 313, 320}, {N, N, N, N, N, N, N, N, N, N},
     {u"Orange", u"Orange Lock", u"Gray", u"Orange", u"Orange Lock", u"Green", u"Green Lock", u"Orange", u"Blue",
      u"Yellow"}},
    {108, 1, -1, {331, 341, N, N, N, N, N, N, N, N}, {N, N, N, N, N, N, N, N, N, N}, {u"Function", u"Function Lock"}},
    {104, 0, -1, {280, N, N, N, N, N, N, N, N, N}, {N, N, N, N, N, N, N, N, N, N}, {u"SSL Secure"}},
    {107, 1, -1, {325, 324, N, N, N, N, N, N, N, N}, {N, N, N, N, N, N, N, N, N, N},
     {u"Speech-To-Text Not Listening", u"Speech-To-Text Listening"}},
};

// Right and bottom edges are exclusive, so icons that merely touch, such as 768-784 and 784-800,
// do not overlap.
bool overlaps(const ScreenRect& a, const ScreenRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

// ---- CScreenStatusObject

CScreenStatusObject::~CScreenStatusObject() { RemoveNotifyIcon(); }

// Storing the owner is what makes IsInitialised true. With a maximum of 4, slots 0-4 are copied
// and 5-9 keep 0, which means no icon; a null array leaves its slots unchanged.
void CScreenStatusObject::Init(CScreenStatusSet* set, DWORD icon_id, int maximum_state, int threshold,
                               const UINT* small_icons, const UINT* large_icons, const char16_t* const* tooltips) {
    m_pOwner = set;
    m_nIconId = icon_id;
    m_nMaxState = std::clamp(maximum_state, -1, STATUS_ICON_STATES - 1);
    m_nThreshold = threshold;
    for (int i = 0; i <= m_nMaxState; ++i) {
        if (small_icons) m_SmallIcons[i] = small_icons[i];
        if (large_icons) m_LargeIcons[i] = large_icons[i];
        if (tooltips) m_Tooltips[i] = tooltips[i];
    }
}

void CScreenStatusObject::Configure(DWORD mode, bool notify_enabled, DWORD corner, bool large) {
    m_nMode = mode;
    m_bNotifyEnabled = notify_enabled;
    m_nCorner = corner & 3;
    m_bLarge = large;
}

// A negative state passes the maximum check and hides the indicator. In mode 0 the state is
// refused, not remembered, which is why the set keeps its own copies and offers them again in
// Update.
bool CScreenStatusObject::SetState(int state) {
    if (!m_pOwner || m_bRemoved || m_nMode == 0 || state == m_nState) return false;
    if (state > m_nMaxState) {
        LogLine(3, STATUS_LOG_MASK, "Screen status state requested %d exceeds %d", state, m_nMaxState);
        return false;
    }
    m_nState = state;
    m_bNeedsUpdate = true;
    return true;
}

const char16_t* CScreenStatusObject::GetTooltip() const {
    return m_nState >= 0 && m_nState <= m_nMaxState ? m_Tooltips[m_nState] : nullptr;
}

UINT CScreenStatusObject::icon_for(int state, bool large) const {
    if (state < 0 || state > m_nMaxState) return 0;
    return large ? m_LargeIcons[state] : m_SmallIcons[state];
}

void CScreenStatusObject::Draw(bool draw_now, const std::vector<ScreenRect>& occupied, ScreenWindow** out_window) {
    if (!m_pOwner || m_bRemoved) return;
    ScreenWindow* window = m_pOwner->GetWindow();
    if (!window) return;
    if (m_nState > m_nMaxState) m_nState = m_nMaxState;
    // With the threshold of 1 that signal and battery have, mode 1 shows states 0 and 1 and hides
    // 2 to 4.
    const bool shown = m_nState >= 0 && (m_nMode == 2 || (m_nMode == 1 && m_nState <= m_nThreshold));
    // Has to come before m_Rect is reset, since it erases the place of the previous pass.
    if (!shown && m_bDrawn) window->Invalidate(&m_Rect, true);
    const ScreenRect old = m_Rect;
    m_Rect = ScreenRect{};
    m_bDrawn = false;

    const UINT small = icon_for(m_nState, false);
    const UINT large = icon_for(m_nState, true);
    const bool has_small = small && window->HasIcon(small, 16);
    const bool has_large = large && window->HasIcon(large, 32);
    if (shown && m_pOwner->HasNotificationArea() && m_bNotifyEnabled) {
        const UINT icon = has_small ? small : (has_large ? large : 0);
        // The shell is called for a new icon or a changed state, not on every repaint. A refused
        // add leaves m_bNotifyAdded false, so the next pass tries again.
        if (icon && (!m_bNotifyAdded || m_bNeedsUpdate)) {
            const char16_t* tip = GetTooltip();
            // A refused modify falls through to an add. If that is refused too, the screen branch
            // below draws the icon in this same pass.
            bool there = m_bNotifyAdded && window->NotifyIcon(NotifyIconAction::modify, m_nIconId, icon, tip);
            if (!there) there = window->NotifyIcon(NotifyIconAction::add, m_nIconId, icon, tip);
            m_bNotifyAdded = there;
        }
    } else if (m_bNotifyAdded) {
        // Also reached when the notification area has gone or was switched off in the
        // configuration; clearing the flag lets the icon move to the screen at once.
        window->NotifyIcon(NotifyIconAction::remove, m_nIconId, 0, nullptr);
        m_bNotifyAdded = false;
    }

    if (shown && !m_bNotifyAdded && (has_small || has_large)) {
        // Falls back to the size that exists. The switch stays in m_bLarge until the next
        // Configure.
        if (m_bLarge && !has_large) m_bLarge = false;
        else if (!m_bLarge && !has_small) m_bLarge = true;
        const int size = m_bLarge ? 32 : 16;
        const ScreenRect client = window->ClientRect();
        ScreenRect r;
        r.left = (m_nCorner == 0 || m_nCorner == 2) ? client.left : client.right - size;
        r.top = (m_nCorner == 0 || m_nCorner == 1) ? client.top : client.bottom - size;
        r.right = r.left + size;
        r.bottom = r.top + size;
        // One pass is enough for icons of one size, because the list runs from the corner
        // outwards. In a client area 800 wide with corner 1, the first icon takes 784-800; a third
        // one starts there, moves to 768 past the first and to 752 past the second.
        for (const ScreenRect& taken : occupied) {
            if (!overlaps(taken, r)) continue;
            // Beside the indicator already there, away from the corner.
            r.left = (m_nCorner == 0 || m_nCorner == 2) ? taken.right : taken.left - size;
            r.right = r.left + size;
        }
        m_Rect = r;
        m_bDrawn = true;
    }
    // Cleared even when nothing was drawn, so the second of two passes does not repeat the shell
    // call.
    m_bNeedsUpdate = false;
    if (!m_bDrawn) return;
    if (draw_now) {
        m_pOwner->AddPicture({m_Rect, m_bLarge ? large : small, m_bLarge ? 32 : 16});
    } else {
        window->Invalidate(&m_Rect, true);
        // An icon that moved, for example because a neighbour vanished, leaves its old place to be
        // erased as well.
        if (!old.IsEmpty() && !(old == m_Rect)) window->Invalidate(&old, true);
        if (out_window) *out_window = window;
    }
}

// Without an owner this does nothing and the indicator can still be initialised later. Otherwise
// m_bRemoved stays set, which also makes a second call harmless.
void CScreenStatusObject::RemoveNotifyIcon() {
    if (m_bRemoved || !m_pOwner) return;
    m_bRemoved = true;
    if (m_bNotifyAdded && m_pOwner->GetWindow())
        m_pOwner->GetWindow()->NotifyIcon(NotifyIconAction::remove, m_nIconId, 0, nullptr);
    m_bNotifyAdded = false;
}

// ---- CScreenStatusSet

CScreenStatusSet::~CScreenStatusSet() {
    // Done here while the set's members are still alive, as the indicators reach the window
    // through it. The window must still exist or have been set to null.
    for (int n = STATUS_INDICATOR_COUNT - 1; n >= 0; --n) m_Indicators[n].RemoveNotifyIcon();
}

void CScreenStatusSet::SetWindow(ScreenWindow* window, bool colour_icons) {
    m_pWindow = window;
    m_bColourIcons = colour_icons;
}

void CScreenStatusSet::initialise() {
    for (int n = 0; n < STATUS_INDICATOR_COUNT; ++n) {
        CScreenStatusObject& indicator = m_Indicators[n];
        if (indicator.IsInitialised()) continue;
        const IndicatorKind& kind = INDICATOR_KINDS[n];
        // The colour choice is read once, at initialisation, so SetWindow has to supply it before
        // the first Update with a window.
        const bool grey = (n == SIGNAL || n == BATTERY) && !m_bColourIcons;
        UINT icons[STATUS_ICON_STATES] = {};
        for (int i = 0; i < STATUS_ICON_STATES; ++i) {
            const int id = grey ? kind.grey_icons[i] : kind.icons[i];
            icons[i] = id > 0 ? static_cast<UINT>(id) : 0;
        }
        indicator.Init(this, kind.icon_id, kind.maximum, kind.threshold, icons, icons, kind.tips);
    }
}

void CScreenStatusSet::Update(const TerminalConfig* config, bool draw_now) {
    // Notify and paint calls may lead back here; a nested call returns at once so that the
    // indicators and the picture list are not changed in mid-pass.
    if (m_bInUpdate) return;
    m_bInUpdate = true;
    if (m_pWindow) initialise();
    if (config) {
        const bool notify = (config->IndicatorNotificationArea & 0x02) != 0;
        const DWORD corner = config->IndicatorCorner & 3;
        // The corner sits in the low two bits and 16 or more selects large icons: 19 gives corner
        // 3, bottom right, at 32 pixels.
        const bool large = config->IndicatorCorner >= 16;
        // Same order as the Indicator enum. Signal and battery take their mode straight from the
        // configuration, while the others are either off or shown for every valid state.
        const DWORD modes[STATUS_INDICATOR_COUNT] = {
            config->NetworkQuickPoll,  // also the signal indicator's mode
            config->BatteryIndicatorMode,
            config->KeyIndicatorMode == 2 ? 2u : 0u,
            config->KeyIndicatorMode == 1 || config->WebKeyIndicator ? 2u : 0u,
            config->DeviceKeyIndicators == 1 ? 2u : 0u,
            config->DeviceKeyIndicators == 1 ? 2u : 0u,
            config->SecurePageIndicator ? 2u : 0u,
            config->SpeechIndicator ? 2u : 0u,
        };
        for (int n = 0; n < STATUS_INDICATOR_COUNT; ++n) m_Indicators[n].Configure(modes[n], notify, corner, large);
    }
    // States set before the indicators could take them (or while they were
    // off) reach them now.
    m_Indicators[SIGNAL].SetState(m_nSignal);
    m_Indicators[BATTERY].SetState(m_nBattery);
    m_Indicators[KEYBOARD_MODE].SetState(m_nKeyboardMode);
    m_Indicators[MODIFIER].SetState(m_nModifier);
    // An invalidating pass leaves the earlier pictures in place; a drawing pass rebuilds the list
    // from nothing.
    if (draw_now) m_Pictures.clear();
    std::vector<ScreenRect> occupied;
    ScreenWindow* invalidated = nullptr;
    for (int n = 0; n < STATUS_INDICATOR_COUNT; ++n) {
        // Secure page and speech depend on the session on display, so they are worked out afresh
        // in each pass and follow a session switch.
        if (n == SECURE_PAGE) ApplyWebState();
        if (n == SPEECH) ApplySpeechState();
        m_Indicators[n].Draw(draw_now, occupied, &invalidated);
        if (m_Indicators[n].IsDrawnOnScreen()) occupied.push_back(m_Indicators[n].GetRect());
    }
    if (invalidated) invalidated->Update();
    m_bInUpdate = false;
}

void CScreenStatusSet::set_and_update(int indicator, int state) {
    if (!m_Indicators[indicator].SetState(state)) return;
    Update(nullptr, false);
    Update(nullptr, true);
}

void CScreenStatusSet::SetSignalLevel(int level) {
    if (level > INDICATOR_KINDS[SIGNAL].maximum) {
        m_Indicators[SIGNAL].SetState(level);  // logs the refusal
        return;
    }
    // A console watching the device hears the level whether or not this
    // device shows the indicator.
    if (level != m_nSignal) {
        // Must be stored before set_and_update, because Update offers m_nSignal to the indicator
        // again and an old value would undo the new level.
        m_nSignal = level;
        Host_link().SM_send_status_icon_1(level);
    }
    set_and_update(SIGNAL, level);
}

void CScreenStatusSet::SetBatteryLevel(int level) {
    if (level > INDICATOR_KINDS[BATTERY].maximum) {
        m_Indicators[BATTERY].SetState(level);
        return;
    }
    if (level != m_nBattery) {
        m_nBattery = level;
        Host_link().SM_send_status_icon_2(level);
    }
    set_and_update(BATTERY, level);
}

void CScreenStatusSet::SetKeyboardModeState(int state) {
    if (state > INDICATOR_KINDS[KEYBOARD_MODE].maximum) {
        m_Indicators[KEYBOARD_MODE].SetState(state);
        return;
    }
    m_nKeyboardMode = state;
    set_and_update(KEYBOARD_MODE, state);
}

void CScreenStatusSet::SetModifierState(int state) {
    if (state > INDICATOR_KINDS[MODIFIER].maximum) {
        m_Indicators[MODIFIER].SetState(state);
        return;
    }
    m_nModifier = state;
    set_and_update(MODIFIER, state);
}

void CScreenStatusSet::SetWebState(int session, bool secure, bool apply) {
    if (session < 0 || session >= 4) return;
    m_SecureState[session] = secure ? 1 : 0;
    if (!apply) return;
    ApplyWebState();
    Update(nullptr, false);
    Update(nullptr, true);
}

// A session at -1 needs force to come into use; after that, ordinary calls are accepted until its
// state is -1 again. A change in a session not on display is stored, but the pass in Update puts
// back the state of the current one.
void CScreenStatusSet::SetSpeechState(int session, int state, bool force) {
    if (session < 0 || session >= 4) return;
    if (m_SpeechState[session] == -1 && !force) return;
    m_SpeechState[session] = state;
    set_and_update(SPEECH, state);
}

void CScreenStatusSet::ApplyWebState() {
    // Shown only over a page of the session on display.
    const bool secure = Current_session >= 0 && Current_session < 4 && m_SecureState[Current_session] &&
                        Web().WebConnectionGetControlWindow(Current_session) != 0;
    m_Indicators[SECURE_PAGE].SetState(secure ? 0 : -1);
}

void CScreenStatusSet::ApplySpeechState() {
    m_Indicators[SPEECH].SetState(GetSpeechState(Current_session));
}

bool CScreenStatusSet::IsAnyIndicatorShown() const {
    for (const CScreenStatusObject& indicator : m_Indicators)
        if (indicator.IsDrawnOnScreen() || indicator.IsInNotificationArea()) return true;
    return false;
}

void CScreenStatusSet::RemoveNotifyIcons() {
    for (CScreenStatusObject& indicator : m_Indicators) indicator.RemoveNotifyIcon();
}
