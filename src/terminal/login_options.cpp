// The login-options menu and TERMINFO.DAT. The menu runs as full-screen mode
// 5 of the core loop: the idle loop hands it the input step
// (Login_options_menu_key) until page 5 is answered. The configuration reset
// reads the file through the configuration services.
#include "terminal/login_options.h"

#include "foundation/log.h"
#include "platform/files.h"
#include "session/session_state.h"
#include "terminal/host_services.h"
#include "terminal/host_session_services.h"
#include "terminal/pending_input.h"
#include "terminal/session_table.h"
#include "terminal/sounds.h"
#include "terminal/terminal_display.h"
#include "terminal/view_panning.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

static_assert(sizeof Login_record == LOGIN_RECORD_SIZE, "TERMINFO.DAT is the login record as it is");

constexpr DWORD LOGIN_LOG_MASK = LOG_CORE;
constexpr const char* TERMINFO_FILE_NAME = "TERMINFO.DAT";
constexpr char PROMPT_CHARACTER = '>';
constexpr WORD KEY_BACKSPACE = 8;
constexpr WORD KEY_ENTER = 13;
constexpr WORD KEY_ESCAPE = 27;
constexpr int FIELD_USER_NAME = 0;
constexpr int FIELD_PASSWORD = 1;
constexpr int FIELD_COMMAND = 2;

// The page shown, the text typed so far and the told-once flag of a readable
// login file; Reset_login_options puts them back whole.
struct LoginOptionsState {
    int Login_menu_page = LOGIN_PAGE_MAIN;
    char entry[LOGIN_ENTRY_LIMIT + 1] = {};
    std::size_t entry_length = 0;
    bool readable_file_logged = false;
};
LoginOptionsState login_state;

// The field a page edits.
int field_of_page(int page) { return page - LOGIN_PAGE_USER_NAME; }

// A stored field as the menu shows it: without its trailing carriage
// return, control characters (the file is outside input) as blanks, and the
// password as one '*' per character.
std::string shown_field(int field) {
    const char* text = Login_record[field];
    std::size_t length = strnlen(text, LOGIN_RECORD_FIELD_SIZE);
    if (length > 0 && text[length - 1] == '\r') --length;
    std::string shown;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (field == FIELD_PASSWORD) shown.push_back('*');
        else shown.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
    }
    return shown;
}

void draw_entry_page(const char* format, int field) {
    const std::string current = shown_field(field);
    char text[160];
    std::snprintf(text, sizeof text, format, current.c_str());
    PutScreenLine(text);
    PutScreenChar(PROMPT_CHARACTER);
}

void go_to(int page) {
    login_state.Login_menu_page = page;
    Draw_login_options_page();
}

void leave_menu(bool redisplay) {
    Modal_state = MODAL_NONE;
    Terminal_display_active = 1;
    ShowScreenCursor();
    Move_screen_to_cursor();
    // The session's own screen replaces the menu's text, unless that text
    // says the file could not be written.
    if (redisplay) Redisplay_needed = 1;
}

// Logged once a run: the file holds a password in clear.
void check_file_permissions(const std::string& path) {
    if (login_state.readable_file_logged) return;
    std::error_code error;
    const std::filesystem::perms perms = std::filesystem::status(path, error).permissions();
    if (error) return;
    using std::filesystem::perms;
    if ((perms & (perms::group_read | perms::others_read)) != perms::none) {
        login_state.readable_file_logged = true;
        LogLine(3, LOGIN_LOG_MASK, "%s is readable by other users; it holds the login password", path.c_str());
    }
}

void entry_key(WORD key) {
    switch (key) {
    case KEY_ENTER: {
        char* field = Login_record[field_of_page(login_state.Login_menu_page)];
        std::memset(field, 0, LOGIN_RECORD_FIELD_SIZE);
        std::memcpy(field, login_state.entry, login_state.entry_length);
        field[login_state.entry_length] = '\r';
        go_to(LOGIN_PAGE_OPTIONS);
        return;
    }
    case KEY_ESCAPE: go_to(LOGIN_PAGE_OPTIONS); return;
    case KEY_BACKSPACE: {
        if (login_state.entry_length == 0) {
            SignalErrorBeep();
            return;
        }
        BYTE row = 0;
        BYTE column = 0;
        GetScreenCursor(&row, &column);
        if (column > 0) {
            MoveScreenCursor(row, column - 1);
            PutScreenChar(' ');
            MoveScreenCursor(row, column - 1);
        }
        login_state.entry[--login_state.entry_length] = 0;
        return;
    }
    default: break;
    }
    if (key < 0x20 || key > 0x7E || login_state.entry_length >= LOGIN_ENTRY_LIMIT) {
        SignalErrorBeep();
        return;
    }
    login_state.entry[login_state.entry_length++] = static_cast<char>(key);
    login_state.entry[login_state.entry_length] = 0;
    PutScreenChar(login_state.Login_menu_page == LOGIN_PAGE_PASSWORD ? '*' : static_cast<BYTE>(key));
}

}  // namespace

std::string Terminfo_file_path() {
    if (!Config_path || !*Config_path) return {};
    return ResolveFileNoCase(Config_path, TERMINFO_FILE_NAME);
}

bool Read_terminfo_file() {
    std::memset(Login_record, 0, sizeof Login_record);
    const std::string path = Terminfo_file_path();
    if (path.empty()) return false;
    const std::optional<std::string> bytes = ReadFileToString(path, LOGIN_RECORD_SIZE);
    if (!bytes) return false;
    check_file_permissions(path);
    std::memcpy(Login_record, bytes->data(), std::min(bytes->size(), LOGIN_RECORD_SIZE));
    // A file without terminators would carry one field into the next and the
    // last past the record.
    for (char* field : Login_record) field[LOGIN_RECORD_FIELD_SIZE - 1] = 0;
    if (bytes->size() < LOGIN_RECORD_SIZE) {
        LogLine(2, LOGIN_LOG_MASK, "%s holds %u of %u bytes", TERMINFO_FILE_NAME, static_cast<unsigned>(bytes->size()),
                static_cast<unsigned>(LOGIN_RECORD_SIZE));
        return false;
    }
    return true;
}

bool Write_terminfo_file() {
    const std::string path = Terminfo_file_path();
    const std::string_view bytes(reinterpret_cast<const char*>(Login_record), LOGIN_RECORD_SIZE);
    if (!path.empty() && WriteFileAtomic(path, bytes, 0600)) return true;
    LogLine(3, LOGIN_LOG_MASK, "%s cannot be written (error %d)", TERMINFO_FILE_NAME, LastFileError());
    Clear_screen_and_home();
    SignalErrorBeep();
    PutScreenLine("  UNABLE TO CREATE");
    PutScreenLine(" TERMINAL INFO FILE\n");
    PutScreenLine("  PRESS ANY KEY... ");
    return false;
}

void Enter_login_options_menu() {
    if (Is_web_session(Current_session)) return;
    Terminal_display_active = 0;
    Modal_state = MODAL_LOGIN_OPTIONS;
    go_to(LOGIN_PAGE_MAIN);
}

void Draw_login_options_page() {
    Clear_screen_and_home();
    HideScreenCursor();
    switch (login_state.Login_menu_page) {
        case LOGIN_PAGE_MAIN:
            PutScreenLine("  EMULATION CONFIG\n");
            PutScreenLine("(L) Login Options\n\n");
            PutScreenLine("    'Q' to QUIT");
            break;
        case LOGIN_PAGE_OPTIONS:
            PutScreenLine("   LOGIN OPTIONS\n");
            PutScreenLine("1. User Name");
            PutScreenLine("2. User Password");
            PutScreenLine("3. User Command");
            PutScreenLine("\n");
            PutScreenLine("    'Q' to QUIT");
            break;
        case LOGIN_PAGE_USER_NAME:
            draw_entry_page("   USER NAME\n\nCurrent:\n %s\nEnter Name:", FIELD_USER_NAME);
            break;
        case LOGIN_PAGE_PASSWORD:
            draw_entry_page("   PASSWORD\n\nCurrent:\n %s\nEnter Name:", FIELD_PASSWORD);
            break;
        case LOGIN_PAGE_COMMAND:
            draw_entry_page("   COMMAND\n\nCurrent:\n %s\nEnter Name:", FIELD_COMMAND);
            break;
        case LOGIN_PAGE_SAVE:
            PutScreenLine("SAVE CHANGES? (Y/N)");
            break;
        default:
            break;
    }
}

bool Login_options_menu_key() {
    if (!Key_available()) return true;
    // Take_next_key rather than Read_key: the key trace would log the
    // password's characters.
    const WORD key = Take_next_key();
    switch (login_state.Login_menu_page) {
        case LOGIN_PAGE_MAIN:
            if (key == 'L' || key == 'l')
                go_to(LOGIN_PAGE_OPTIONS);
            // Escape goes back a page as Q does, down to the way out.
            else if (key == 'Q' || key == 'q' || key == KEY_ESCAPE)
                go_to(LOGIN_PAGE_SAVE);
            else
                SignalErrorBeep();
            break;
        case LOGIN_PAGE_OPTIONS:
            if (key == '1' || key == '2' || key == '3') {
                login_state.entry_length = 0;
                login_state.entry[0] = 0;
                go_to(LOGIN_PAGE_USER_NAME + (key - '1'));
            } else if (key == 'Q' || key == 'q' || key == KEY_ESCAPE) {
                go_to(LOGIN_PAGE_MAIN);
            } else {
                SignalErrorBeep();
            }
            break;
        case LOGIN_PAGE_SAVE:
            if (key == 'Y' || key == 'y') {
                leave_menu(Write_terminfo_file());
            } else {
                Read_terminfo_file();
                leave_menu(true);
            }
            break;
        case LOGIN_PAGE_USER_NAME:
        case LOGIN_PAGE_PASSWORD:
        case LOGIN_PAGE_COMMAND:
            entry_key(key);
            break;
        default:
            break;
    }
    return true;
}

void Reset_login_options() { login_state = {}; }
