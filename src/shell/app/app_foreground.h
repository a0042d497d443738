#pragma once
// The foreground part of the application object (foreground_state.cpp):
// whether one of the program's windows has the focus, the hand-over of caps
// lock, the scanner, the device's key map and the taskbar at each change,
// and the background hot key. Owned by CKelvaraCE; the timers and the main
// window's activation ask it to look again.
//
// User-interface thread only.

class CKelvaraCE;

class CAppForeground {
public:
    explicit CAppForeground(CKelvaraCE& app) : m_App(app) {}
    CAppForeground(const CAppForeground&) = delete;
    CAppForeground& operator=(const CAppForeground&) = delete;

    void CheckForegroundState(int arm);
    void ResetForegroundState();
    void AppBecomesForeground();
    void AppNoLongerForeground();
    void AppSubWindowGetsFocus();
    void AppSubWindowLosesFocus();
    bool IsInForeground() const { return m_bInForeground != 0; }
    bool IsSubWindowFocus() const { return m_bSubWindowFocus != 0; }
    bool IsHotKeyActive() const { return m_bHotKeyActive != 0; }
    void ClearHotKeyActive() { m_bHotKeyActive = 0; }
    // This start ends at once (another program runs, or it only asked one to
    // end): the keyboard's Caps Lock is not given back on leaving.
    void KeepCapsLockAsFound() { m_bRestoreCaps = 0; }

private:
    CKelvaraCE& m_App;
    int m_bForegroundArmed = 0;
    int m_bInForeground = 0;
    int m_bSubWindowFocus = 0;
    int m_bHotKeyActive = 0;
    bool m_bHotKeyShift = false;
    bool m_bHotKeyCtrl = false;
    bool m_bHotKeyAlt = false;
    bool m_bHotKeyHandled = false;
    // The caps-lock state given back when the program leaves the front.
    int m_bRestoreCaps = 1;
    int m_bUserCaps = 0;
};
