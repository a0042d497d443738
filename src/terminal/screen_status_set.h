#pragma once
// The status indicators shown over the terminal screen (embedded in the
// screen object). So far it keeps the two key-state indicators that the
// cursor picture drives; drawing of the indicator icons comes with the
// indicator set itself.

struct TerminalConfig;

class CScreenStatusSet {
public:
    CScreenStatusSet() = default;

    // 0 lower case, 1 upper case, 2 numeric, 3 function, 4 shift.
    void SetKeyboardModeState(int state) { m_KeyboardModeState = state; }
    // 0 Alt, 1 Ctrl, 2 Shift, 3 Custom, 4 Caps, 6 Func, 7 Alpha Upper; -1 hidden.
    void SetModifierState(int state) { m_ModifierState = state; }
    // Speech indicator of a session (0-3): -1 none, 0 not listening. Without
    // force an unchanged state is not drawn again.
    void SetSpeechState(int session, int state, bool force) {
        if (session < 0 || session >= 4) return;
        if (force || m_SpeechState[session] != state) m_bSpeechChanged = true;
        m_SpeechState[session] = state;
    }
    int GetSpeechState(int session) const { return session >= 0 && session < 4 ? m_SpeechState[session] : -1; }
    int GetKeyboardModeState() const { return m_KeyboardModeState; }
    int GetModifierState() const { return m_ModifierState; }

    // Brings the indicators up to date; with draw_now they are drawn on the
    // next paint. No indicator has a picture yet, so nothing is drawn.
    void Update(const TerminalConfig* config, bool draw_now);

private:
    int m_KeyboardModeState = 0;
    int m_ModifierState = -1;
    int m_SpeechState[4] = {-1, -1, -1, -1};
    bool m_bSpeechChanged = false;
};
