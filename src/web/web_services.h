#pragma once
// What the terminal core needs of the web sessions: their idle work.
//
// Until the web-session layer exists there is no browser to serve, so the
// idle work does nothing. The web layer replaces it in place.

void ProcessWebIdle();

// ---- Web connections for the connection layer (stand-ins). Until the web
// layer exists no web connection can be made, so a web profile ends with
// "WEB Emulation Not Available", and there is never one to close.
bool CreateWebConnection(int session);
// True when the session had a web connection.
bool CloseWebConnection(int session, bool user_request);
