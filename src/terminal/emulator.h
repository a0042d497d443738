#pragma once
// The per-session emulator object the shell creates, one per session of the
// session table: it runs the session's idle routine (draining queued keys),
// activates the session, closes its host connection and turns window keys
// into terminal key codes through the key tables. Key maps and the keyboard
// layout join it later.
//
// User-interface thread only.

#include "platform/win_types.h"

#include <cstdint>

struct WindowHandleTag;

class CABCeEmulator {
public:
    virtual ~CABCeEmulator() = default;
    // The emulator's screen option word (1 unless the emulation changed it).
    virtual DWORD GetScreenOption() const { return 1; }
};

class CEmulator : public CABCeEmulator {
public:
    // main_window: the window the emulator reports to; session: 0-3.
    CEmulator(WindowHandleTag* main_window, int session);
    ~CEmulator() override = default;

    int Session() const { return m_nSession; }

    // Makes the session the displayed one (on) or leaves it.
    virtual void Activate(bool on);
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
    // Closes the session's host connection.
    virtual void CloseSession(int flag);
    // One pass of the session's idle routine. The core's idle pass serves
    // every session at once, so only the shown session's emulator runs it.
    virtual void RunIdle();
    // Idle steps and device routines of the drain loop (the parts that join
    // later: hot spots, magnetic-stripe and RFID readers).
    static int Run_device_idle_routines();

private:
    WindowHandleTag* m_hMainWnd;
    int m_nSession;
};

// The emulator of the session on the screen (null before the shell made them
// and after it freed them).
extern CEmulator* g_pActiveEmulator;
