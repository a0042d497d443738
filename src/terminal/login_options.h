#pragma once
// The login-options menu's key step (full-screen mode 5). Until the menu
// exists it ends the mode at once: false.

bool Login_options_menu_key();
