#pragma once
// The text-mode login-options menu (full-screen mode 5): entered from the
// local key and the scanned command TS; its key step runs in the modal pass
// of the idle loop. Until the menu exists the key step ends the mode at
// once: false.

// Enters the menu's mode (not from a web session, whose page owns the screen).
void Enter_login_options_menu();
bool Login_options_menu_key();
