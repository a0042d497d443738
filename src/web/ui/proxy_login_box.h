#pragma once
// The box that asks for the upstream proxy's user name and password when
// the proxy refused the configured ones. GUI thread only; the web engine's
// pool threads reach it through the main window (a sent message).

#include <string>

// True with the entries when the user chose OK; false for Cancel.
bool AskProxyLogin(const std::string& proxy, std::string* user, std::string* password);
