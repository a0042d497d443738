#pragma once
// The per-session emulator object the shell creates, one per session of the
// session table: it runs the session's idle routine (draining queued keys),
// activates the session, closes its host connection and turns window keys
// into terminal key codes through the key tables, and chooses the on-screen
// keyboard layout of the session on the screen. Key maps join it later.
//
// User-interface thread only.

#include "platform/win_types.h"

#include <cstdint>
#include <memory>
#include <string>

struct WindowHandleTag;
class CSessionGraphicInfo;

class CABCeEmulator {
public:
    CABCeEmulator();
    virtual ~CABCeEmulator();
    // The emulator's screen option word (1 unless the emulation changed it).
    virtual DWORD GetScreenOption() const { return 1; }
    // How the session is displayed, kept up to date by the screen object
    // while the session is shown (null when it could not be made).
    CSessionGraphicInfo* GetSessionGraphicInfo() const { return m_pGraphicInfo.get(); }

private:
    std::unique_ptr<CSessionGraphicInfo> m_pGraphicInfo;
};

class CEmulator : public CABCeEmulator {
public:
    // main_window: the window the emulator reports to; session: 0-3.
    CEmulator(WindowHandleTag* main_window, int session);
    ~CEmulator() override;

    int Session() const { return m_nSession; }

    // Makes the session the displayed one (non-zero) or leaves it (0): the
    // shown session also gets its keyboard layout, sent to the main window.
    virtual void SetActive(int flag);
    int IsActive() const { return m_bActive; }
    // Chooses the keyboard layout of the session on the screen and keeps it;
    // when this emulator's session is the one on the screen, the main window
    // gets it (reload 0: loaded when the path changed; 1: loaded again). A
    // session type without a layout keeps the previous one and sends nothing.
    void SelectKeyboardLayout(int reload);
    // The layout last chosen: full path and display name (empty while none).
    const std::u16string& KeyboardFile() const { return m_pszKeyboardFile; }
    const std::u16string& KeyboardName() const { return m_pszKeyboardName; }
    // A key of the on-screen keyboard: queued as it is.
    virtual int AddKeyboardKey(WORD key, WORD lparam_low);
    // A terminal key code (Tab is left to the window's own handling).
    virtual int OnKey(WORD key, int reserved);
    // A typed character (CR and LF exchanged for 5250 when configured).
    virtual int OnChar(WORD character, int reserved);
    virtual int OnCharBuffer(const char16_t* characters);
    // Drains the queued keys, each followed by a full idle pass.
    virtual int OnIdle();
    // A window key through the current key tables; 1 (the key was taken).
    int AddVirtualKey(UINT key, WORD modifiers);
    int TranslateVirtualKey(UINT key, WORD modifiers, std::uint32_t* result);
    // Closes the session's host connection; its status text says so
    // ("Disconnected." of the catalogue), not what the connection said last.
    virtual void CloseSession(int flag);
    // One pass of the session's idle routine. The core's idle pass serves
    // every session at once, so only the shown session's emulator runs it.
    virtual void RunIdle();
    // Idle steps and device routines of the drain loop (the parts that join
    // later: hot spots, magnetic-stripe and RFID readers).
    static int Run_device_idle_routines();

private:
    WindowHandleTag* m_hMainWnd;
    int m_bActive = 0;
    int m_nSession;
    std::u16string m_pszKeyboardFile;
    std::u16string m_pszKeyboardName;
};

// The on-screen keyboard the sessions show: the emulation's own (0) or the
// numeric one (1). The shell's keyboard commands set it, then let the current
// emulator choose its layout again.
constexpr BYTE KEYBOARD_KIND_EMULATION = 0;
constexpr BYTE KEYBOARD_KIND_NUMERIC = 1;
extern BYTE Keyboard_kind;
// Tests: the keyboard kind back to the emulation's own.
void Reset_emulator_globals();

// The emulator of the session on the screen (null before the shell made them
// and after it freed them).
extern CEmulator* g_pActiveEmulator;

// The emulator of a session (null when none exists): the last one made for
// it, until that one is deleted. The core reaches a session's keyboard
// layout and graphic record through it.
CEmulator* Session_emulator(int session);

// Network logging's watch on the idle calls: the tick count of the previous
// call (0 while network logging is off), and how long the shell means to
// let the calls rest beyond the core's 50 ms tick (its idle pace minus the
// tick; IDLE_CALLS_RESTING while it waits for an event with no time set),
// so a rest it chose is not logged as a delay.
extern DWORD Idle_gap_stamp;
extern DWORD Idle_rest_allowance_ms;
constexpr DWORD IDLE_CALLS_RESTING = 0xFFFFFFFF;
// The core's idle tick: the pace the calls keep while there is work.
constexpr DWORD IDLE_TICK_MS = 50;
// The pace the shell set for its idle timer (milliseconds).
void Note_idle_call_pace(DWORD period_ms);
