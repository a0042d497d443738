#pragma once
// The login-options menu's key step (full-screen mode 5). Until the menu
// exists it ends the mode at once: false.

bool Login_options_menu_key();

// ---- Stand-in for the VT/HP layer: the login record of TERMINFO.DAT (user
// name, password, command; 101 bytes each), sent for automatic answers written
// "*TERM*". Empty until the login-options work reads the file into it.
constexpr int LOGIN_RECORD_FIELD_SIZE = 101;
extern char Login_record[3][LOGIN_RECORD_FIELD_SIZE];
