#pragma once
// The login-options menu (full-screen mode 5) and TERMINFO.DAT, the file of
// the login record (session/session_state.h) that the VT/HP layer sends
// when a host prompts: user name, password and command, 101 bytes each.
//
// The menu is drawn on the terminal screen and takes its keys from the
// pending-input queue. The record holds the password in clear, as the file
// format requires: the file is written atomically with mode 0600, the
// password is shown as asterisks and never reaches the log.
// User-interface thread only.

#include <cstddef>
#include <string>

constexpr std::size_t LOGIN_RECORD_SIZE = 303;
// Characters an entry takes; a field holds them, a carriage return and a 0.
constexpr std::size_t LOGIN_ENTRY_LIMIT = 16;

// Menu pages.
constexpr int LOGIN_PAGE_MAIN = 0;
constexpr int LOGIN_PAGE_OPTIONS = 1;
constexpr int LOGIN_PAGE_USER_NAME = 2;
constexpr int LOGIN_PAGE_PASSWORD = 3;
constexpr int LOGIN_PAGE_COMMAND = 4;
constexpr int LOGIN_PAGE_SAVE = 5;

// Clears the login record, then reads TERMINFO.DAT of the configuration
// folder into it (each field ends at its last byte whatever the file held);
// true when all 303 bytes were read.
bool Read_terminfo_file();
// Writes the record to TERMINFO.DAT (replaced atomically, mode 0600); on
// failure the screen says so. True when written.
bool Write_terminfo_file();
// Unless the current session is a web session: the menu takes the screen.
void Enter_login_options_menu();
void Draw_login_options_page();
// One key of the menu, when one waits; true.
bool Login_options_menu_key();

// The path of TERMINFO.DAT, empty while no configuration folder is known.
std::string Terminfo_file_path();

// Tests: page 0, empty entry, the readable-file notice not yet logged.
void Reset_login_options();
