#pragma once
// What the screen object needs of the web sessions: whether a session shows
// a browser control (which then covers the terminal window) and the popup
// that carries the status text in a web session.
//
// Until the web-session layer exists no session has a browser, and there is
// no popup to show. The web layer replaces these in place.

#include <cstdint>

// The browser control's window of a session, 0 when it has none.
std::uintptr_t WebConnectionGetControlWindow(int session);

// Shows a text in the session's web popup; a null text closes it.
void ShowWebPopup(int session, const char16_t* text, int show);
