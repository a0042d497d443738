// The per-session emulator object: idle routine, activation, closing.
#include "terminal/emulator.h"

#include "terminal/core_services.h"
#include "terminal/idle_loop.h"
#include "terminal/pending_input.h"
#include "terminal/session_table.h"

CEmulator* g_pActiveEmulator = nullptr;

CEmulator::CEmulator(WindowHandleTag* main_window, int session) : m_hMainWnd(main_window), m_nSession(session) {}

void CEmulator::Activate(bool on) {
    if (on) Core().Activate_session(m_nSession);
}

int CEmulator::AddKeyboardKey(WORD key, WORD) {
    Append_key(key, INPUT_KEY, 0);
    return 0;
}

void CEmulator::CloseSession(int) {
    if (Session_table[m_nSession] != nullptr) Core().Close_telnet_session(m_nSession, 0, 0);
}

void CEmulator::RunIdle() {
    if (m_nSession == Current_session) Process_idle_routines();
}
