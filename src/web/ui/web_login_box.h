#pragma once
// The login box of a web page whose server asks for a user name and
// password (dialog 3006 of the resource module). GUI thread only. The
// password is never logged or kept here.

#include "platform/ui/ui_types.h"

#include <cstddef>
#include <string>

constexpr UINT WEB_LOGIN_DIALOG = 3006;
constexpr int WEB_LOGIN_PROMPT = 1140;
constexpr int WEB_LOGIN_USER = 1013;
constexpr int WEB_LOGIN_PASSWORD = 1014;
// Characters each entry takes at most.
constexpr int WEB_LOGIN_ENTRY_LIMIT = 128;
// Bytes of the server's name and realm shown at most.
constexpr std::size_t WEB_LOGIN_SHOWN_LIMIT = 200;

// True with the entries when the user chose OK with something typed; false
// for Cancel (and for OK with both fields empty, which would only send an
// empty login).
bool AskWebLogin(HWND owner, const std::string& site, const std::string& realm, std::string* user,
                 std::string* password);
