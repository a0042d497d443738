#pragma once
// The per-session emulator object the shell creates, one per session of the
// session table: it runs the session's idle routine, activates the session
// and closes its host connection. Key tables, key maps and the keyboard
// layout join it with the key path; until then a key it is given goes
// straight to the pending-input queue.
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
    // Closes the session's host connection.
    virtual void CloseSession(int flag);
    // One pass of the session's idle routine. The core's idle pass serves
    // every session at once, so only the shown session's emulator runs it.
    virtual void RunIdle();

private:
    WindowHandleTag* m_hMainWnd;
    int m_nSession;
};

// The emulator of the session on the screen (null before the shell made them
// and after it freed them).
extern CEmulator* g_pActiveEmulator;
