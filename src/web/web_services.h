#pragma once
// What the terminal core needs of the web sessions: their idle work.
//
// Until the web-session layer exists there is no browser to serve, so the
// idle work does nothing. The web layer replaces it in place.

void ProcessWebIdle();
