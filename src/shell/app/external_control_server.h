#pragma once
// The external-control socket of the running program: "kelvara-control.sock"
// in the KELVARA_HOME folder (platform/local_channel.h: peer checked on every
// connection, also under the abstract name used for long paths). One thread
// accepts; each connection has a thread of its own that reads its frames
// (shell/external_control_protocol.h), hands each request to the
// user-interface thread with SendMessageTimeout (the registered
// external-control message, lParam pointing at the request held by that
// thread) and writes the reply. Notifications are queued by the
// user-interface thread without waiting and written by the connection's
// thread; when a client does not read, they are dropped.

#include "platform/ui/ui_types.h"

#include <string>

// Starts listening in `folder` for `main_window`; binds the commands'
// services to the program's screen and sessions. False when the socket
// cannot be made.
bool StartExternalControl(const std::string& folder, HWND main_window);
// Closes every connection and the socket; pumps messages sent meanwhile.
void StopExternalControl();
// The main and terminal windows' handler of the registered message.
LRESULT OnExternalControlMessage(WPARAM channel, LPARAM call);
// Terminate sequence: true when a client still holds a channel.
bool HasExternalControlClients();
